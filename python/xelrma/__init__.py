from ._xelrma import *  # noqa: F401,F403
from ._xelrma import __version__  # noqa: F401

from os import PathLike
from typing import Any, Dict, List, Literal, Optional, Sequence, Tuple, Union

import numpy as np
import numpy.typing as npt

__version__: str
TYPES: Tuple[str, ...]
MAX_ADAPTIVE_COEFF: int
SAVE_FORMATS: str

ArrayLike = npt.ArrayLike
TypeName = Literal["planar", "spherical", "cylindrical", "cubic", "normal", "adaptive", "signed-planar", "uv",
                   "open-cylindrical", "signed_planar", "open_cylindrical"]
Axis = Literal["x", "y", "z", "-x", "-y", "-z"]
Path = Union[str, "PathLike[str]"]

class Operator:
    type: Union[str, int]
    matrix: npt.NDArray[np.float64]
    flip_s: int
    flip_t: int
    use_normal: int
    scale_s: float
    scale_t: float
    translate_s: float
    translate_t: float
    rotation: float
    rotation_radians: float
    size: float
    adaptive_coeff: int
    @property
    def allow_raw_type(self) -> bool: ...
    @property
    def changes(self) -> int: ...
    def __init__(self, type: Union[TypeName, int] = "cubic", *, matrix: Optional[ArrayLike] = None,
                 flip_s: Union[bool, int] = 0, flip_t: Union[bool, int] = 0, scale_s: float = 1.0,
                 scale_t: float = 1.0, translate_s: float = 0.0, translate_t: float = 0.0, rotation: float = 0.0,
                 rotation_radians: Optional[float] = None, size: float = 1.0, adaptive_coeff: int = 0,
                 use_normal: Union[bool, int] = 0, allow_raw_type: bool = False) -> None: ...
    def map(self, vertices: ArrayLike, normals: Optional[ArrayLike] = None, uvs: Optional[ArrayLike] = None, *,
            threads: int = 0) -> npt.NDArray[np.float32]: ...
    def map_mesh(self, vertices: ArrayLike, normals: Optional[ArrayLike], triangles: Optional[ArrayLike] = None,
                 runs: Optional[Sequence[ArrayLike]] = None,
                 second_runs: Optional[Sequence[ArrayLike]] = None) -> npt.NDArray[np.float32]: ...
    def copy(self) -> "Operator": ...
    def __copy__(self) -> "Operator": ...
    def __deepcopy__(self, memo: Any) -> "Operator": ...
    def __eq__(self, other: object) -> bool: ...

def map(vertices: ArrayLike, normals: Optional[ArrayLike] = None, type: Union[TypeName, int] = "cubic",
        uvs: Optional[ArrayLike] = None, *, threads: int = 0, matrix: Optional[ArrayLike] = None, flip_s: Union[bool, int] = 0,
        flip_t: Union[bool, int] = 0, scale_s: float = 1.0, scale_t: float = 1.0, translate_s: float = 0.0,
        translate_t: float = 0.0, rotation: float = 0.0, rotation_radians: Optional[float] = None,
        size: float = 1.0, adaptive_coeff: int = 0, use_normal: Union[bool, int] = 0,
        allow_raw_type: bool = False) -> npt.NDArray[np.float32]: ...

class SplitMesh:
    vertices: npt.NDArray[np.float32]
    faces: npt.NDArray[np.int32]
    st: npt.NDArray[np.float32]
    source: npt.NDArray[np.int32]
    normals: npt.NDArray[np.float32]
    source_face: npt.NDArray[np.int32]
    world: npt.NDArray[np.float64]
    operator: Operator
    per_face: bool
    description: str
    vertices_added_by_split: int
    vertices_added_by_seam_fix: int
    warnings: List[str]

def map_split(vertices: ArrayLike, faces: ArrayLike, normals: Optional[ArrayLike] = None,
              uvs: Optional[ArrayLike] = None, world: Optional[ArrayLike] = None, *,
              offsets: Optional[ArrayLike] = None, type: Union[TypeName, int] = "cubic",
              matrix: Optional[ArrayLike] = None, translate: Sequence[float] = (0.0, 0.0, 0.0),
              rotate_gizmo: Sequence[float] = (0.0, 0.0, 0.0), gizmo_scale: float = 1.0, axis: Axis = "z",
              flip_s: bool = False, flip_t: bool = False, scale_s: float = 1.0, scale_t: float = 1.0,
              translate_s: float = 0.0, translate_t: float = 0.0, rotation: float = 0.0, size: float = 1.0,
              adaptive_coeff: int = 0, use_normal: bool = False, sides: Optional[Literal["face", "vertex"]] = None,
              per_face: bool = False, flat: bool = False, fix_seams: Optional[bool] = None,
              fit: Optional[Literal["aspect", "stretch", "off"]] = None, smooth_normals: bool = False,
              allow_raw_type: bool = False, threads: int = 0) -> SplitMesh: ...

class SceneMesh:
    name: str
    normals: Optional[npt.NDArray[np.float32]]
    uv_channels: List[npt.NDArray[np.float32]]
    colors: List[npt.NDArray[np.float32]]
    @property
    def material(self) -> int: ...
    @property
    def world(self) -> npt.NDArray[np.float64]: ...
    @property
    def instances(self) -> int: ...
    @property
    def vertices(self) -> npt.NDArray[np.float32]: ...
    @property
    def faces(self) -> npt.NDArray[np.int32]: ...
    def apply(self, split: SplitMesh, *, uv_channel: int = 0) -> None: ...

class SceneMapping:
    operator: Operator
    per_face: bool
    description: str
    mapped_meshes: List[int]
    copies: int
    warnings: List[str]
    vertices_added_by_split: int
    vertices_added_by_seam_fix: int

class Scene:
    @property
    def meshes(self) -> List[SceneMesh]: ...
    def map(self, *, meshes: Optional[Sequence[str]] = None, uv_channel: int = 0, uv_source: int = 0,
            type: Union[TypeName, int] = "cubic", matrix: Optional[ArrayLike] = None,
            translate: Sequence[float] = (0.0, 0.0, 0.0), rotate_gizmo: Sequence[float] = (0.0, 0.0, 0.0),
            gizmo_scale: float = 1.0, axis: Axis = "z", flip_s: bool = False, flip_t: bool = False,
            scale_s: float = 1.0, scale_t: float = 1.0, translate_s: float = 0.0, translate_t: float = 0.0,
            rotation: float = 0.0, size: float = 1.0, adaptive_coeff: int = 0, use_normal: bool = False,
            sides: Optional[Literal["face", "vertex"]] = None, per_face: bool = False, flat: bool = False,
            fix_seams: Optional[bool] = None, fit: Optional[Literal["aspect", "stretch", "off"]] = None,
            smooth_normals: bool = False, allow_raw_type: bool = False, threads: int = 0) -> SceneMapping: ...
    @property
    def material_names(self) -> List[str]: ...
    @property
    def node_count(self) -> int: ...
    @property
    def texture_count(self) -> int: ...
    @property
    def not_kept(self) -> List[str]: ...

def load(path: Path, *, timeout: Optional[float] = None) -> Scene: ...
def save(scene: Scene, path: Path, *, uv_channel: int = 0) -> Dict[str, Any]: ...

class Preview:
    image: npt.NDArray[np.uint8]
    png: bytes
    def save(self, path: Path) -> None: ...
    def _repr_png_(self) -> bytes: ...

def preview(meshes: Union[SplitMesh, Scene, SceneMesh, Sequence[Union[SplitMesh, Scene, SceneMesh]]], *,
            size: Tuple[int, int] = (640, 320), texture: Union[None, str, ArrayLike] = None,
            pattern: Literal["checker", "uv-grid"] = "checker", axis: Axis = "z",
            uv_channel: int = 0) -> Preview: ...

def projection_transformation(n: ArrayLike, m: Optional[ArrayLike] = None) -> npt.NDArray[np.float64]: ...
def adaptive_transformations(e: int, m: Optional[ArrayLike] = None) -> npt.NDArray[np.float64]: ...
def radians_from_degrees(degrees: float) -> float: ...
def world_positions(positions: ArrayLike, world: ArrayLike) -> npt.NDArray[np.float32]: ...
def world_normals(normals: ArrayLike, world: ArrayLike) -> npt.NDArray[np.float32]: ...

// Symbol visibility of the math layer's shared library.
#pragma once

#if defined(_WIN32)
#if defined(XELMATH_BUILDING)
#define XELMATH_API __declspec(dllexport)
#else
#define XELMATH_API __declspec(dllimport)
#endif
#else
#define XELMATH_API __attribute__((visibility("default")))
#endif

// XelRmaMappingOperator: the texture-mapping operator of a rendering material. It holds a mapping
// type and its placement parameters, and fills (s, t, 0) texture coordinates for a vertex array
// or for the face sets of a mesh. Also declared here: the projection-frame and sector-table
// builders that the operator uses, offered to any caller.
//
// Arrays are flat float arrays borrowed for one call: x, y, z per vertex for positions, normals
// and the output, u, v per vertex for UV pairs. Every stored parameter and every output is a
// 32-bit float; the geometry in between is computed in double precision and rounded to float at
// fixed points, so results are the same bits on every conforming platform.
#pragma once

#include "XelMappingOperator.h"
#include "XelMappingType.h"
#include "XelMath3x3Matrix.h"
#include "XelMathTransformation.h"
#include "XelMathVector.h"
#include "XelMetaClass.h"
#include "XelRmaMappingExport.h"

#include <atomic>

struct XelRmaTexturePlacement;
struct XelRmaOperatorAccess;

// The raw pair (s, t) = (marker, marker) that the planar type with use-normal gives a vertex whose
// mapped normal has z > 0, before the texture placement: far outside the texture, so that such a
// vertex reads as marked rather than mapped. Its written pair is the placement of this raw pair.
constexpr float kXelRmaUseNormalMarker = 65535.0f;

class XELRMA_API XelRmaMappingOperator : public XelMappingOperator
{
public:
  // An operator of the given type with the default placement: identity mapping transformation,
  // no flips, scales 1, translations 0, rotation 0, size 1, adaptive coefficient 0, normals unused.
  explicit XelRmaMappingOperator(XelMappingType type = CubicMapping);
  // Reads the source's type, flips, scales, translations, rotation, mapping transformation and
  // normal use through its virtual getters (so a subclass's getters decide what its copies
  // receive), its size and adaptive coefficient as stored, and takes its own copy of the source's
  // sector table. A table that cannot be allocated leaves the copy without one.
  XelRmaMappingOperator(const XelRmaMappingOperator& source);
  // Copies every member as stored and replaces the target's table with its own copy of the
  // source's (none when that cannot be allocated). Self-assignment changes nothing.
  XelRmaMappingOperator& operator=(const XelRmaMappingOperator& source);

  // Mesh form with a context pointer: calls the 15-parameter form through virtual dispatch, with
  // the same arguments; the context is ignored.
  void ComputeTextureCoordinates(const float* vertices, int nbVertices, const float* normals, int nbNormals,
                                 const int* triangleIndices, int nbTriangles, const int* firstRunIndices,
                                 int nbFirstRuns, const int* firstRunLengths, const int* secondRunIndices,
                                 int nbSecondRuns, const int* secondRunLengths, const float* uvs, int nbUVs,
                                 float* textureCoords, const XelBaseUnknown* context) const override;
  using XelMappingOperator::ComputeTextureCoordinates;

  // Fills textureCoords[3i .. 3i+2] with (s, t, 0) for every vertex i from 0 to nbVertices - 1, by
  // the current mapping type, then the texture placement (flips, rotation, scales, translations).
  // - vertices and textureCoords hold 3 * nbVertices floats;
  // - for the types that read normals (0 with normal use, 2, 3, 4, 5, 6): normals holds a normal
  //   for every vertex when nbNormals is 2 or more, else at least one normal, which serves all;
  // - for ExplicitUVMapping with nbUVs == nbVertices: uvs holds 2 * nbVertices floats.
  // nbVertices of 0 or less writes nothing. A vertex that its type gives no pair (a type outside
  // 0 to 8, ExplicitUVMapping with nbUVs != nbVertices, a cubic vertex whose mapped normal has a
  // NaN component) gets the placement of (0, 0): (0.5 - translation S, 0.5 - translation T, 0).
  void ComputeTextureCoordinates(const float* vertices, int nbVertices, const float* normals, int nbNormals,
                                 const float* uvs, int nbUVs, float* textureCoords) const override;

  // Parameter accessors. A setter given the value already stored changes nothing and sends no
  // notification; every effective change ends with one SendMaterialNotification(XelMaterialChanged).
  // Any int is accepted as a type; a value outside 0 to 8 maps every vertex as "no pair".
  virtual void SetType(XelMappingType type);
  virtual XelMappingType GetType() const;
  // Stores the inverse of `placement` as the mapping transformation (a singular placement keeps the
  // previous one) and notifies on every call, also with the same transformation twice.
  virtual void SetMatrix(const XelMathTransformation& placement);
  // The mapping transformation: the inverse of what SetMatrix was last given.
  virtual XelMathTransformation GetMatrix() const;
  virtual void SetFlipS(unsigned char flip);
  virtual unsigned char GetFlipS() const;
  virtual void SetFlipT(unsigned char flip);
  virtual unsigned char GetFlipT() const;
  // Divisor of s in the placement; 0 (of either sign) is refused.
  virtual void SetScaleS(float scale);
  virtual float GetScaleS() const;
  // Divisor of t in the placement; 0 (of either sign) is refused.
  virtual void SetScaleT(float scale);
  virtual float GetScaleT() const;
  // Divisor of positions in the projections of types 4 and 5 and of mesh face sets; 0 means 1.
  virtual void SetSize(float size);
  virtual float GetSize() const;
  virtual void SetTranslationS(float translation);
  virtual float GetTranslationS() const;
  virtual void SetTranslationT(float translation);
  virtual float GetTranslationT() const;
  // Rotation of the (s, t) pair, in radians.
  virtual void SetRotation(float radians);
  virtual float GetRotation() const;
  // The adaptive coefficient E: 2*E*E sectors of directions. A new value rebuilds the sector table
  // (under any type); 0 leaves an existing table unused.
  virtual void SetAdaptiveCoeff(int coefficient);
  virtual int GetAdaptiveCoeff();
  // Non-zero: the planar type gives s = t = 65535 to vertices whose mapped normal has z > 0.
  virtual void SetUseNormal(unsigned char useNormal);
  virtual unsigned char GetUseNormal() const;

  // Mesh form: maps the face sets in the order first run list, triangles, second run list. Each
  // set is projected along the normalized sum of its normals, in the frame that the mapping
  // transformation's linear part orients, divided by the size, then placed (rotation, scales,
  // translations; the flips and the mapping type play no part). An index entry is a float
  // position, 3 * the vertex number, shared by vertices, normals and textureCoords.
  // - every entry e is 0 or more, and e + 2 lies within vertices and textureCoords, and within
  //   normals when nbNormals is 2 or more; otherwise normals holds at least one normal;
  // - triangleIndices holds 3 * nbTriangles entries; run lengths are 0 or more and those of one
  //   list add up to no more than the entries of its index array.
  // A count of 0 or less skips its list; positions no set names keep what they held; a vertex named
  // by several sets keeps the result of the last.
  virtual void ComputeTextureCoordinates(const float* vertices, int nbVertices, const float* normals, int nbNormals,
                                         const int* triangleIndices, int nbTriangles, const int* firstRunIndices,
                                         int nbFirstRuns, const int* firstRunLengths, const int* secondRunIndices,
                                         int nbSecondRuns, const int* secondRunLengths, const float* uvs, int nbUVs,
                                         float* textureCoords) const;

  // Class identity, answered through the meta class registered under "XelRmaMappingOperator" on
  // the first of these calls.
  static XelMetaClass* MetaObject();
  XelMetaClass* GetMetaObject() const override;
  static const char* ClassName();
  const char* IsA() const override;
  int IsAKindOf(const char* className) const override;
  static const _GUID& ClassId();
  // Instances come only from the constructors: always null.
  static XelBaseUnknown* CreateItself();

protected:
  // Frees the sector table. Objects are released, not deleted by their users.
  ~XelRmaMappingOperator() override;

private:
  // The library's own call set-up (the single calls and the prepared calls of
  // XelRmaPreparedCall.h) reads the parameters through this.
  friend struct XelRmaOperatorAccess;

  // Releases and rebuilds the sector table for the current coefficient and the linear part of the
  // mapping transformation; a coefficient of 0 leaves the table as it is.
  void ComputeAdaptiveTransfo();
  // Maps one face set of the mesh form. `nbVertices` is not read: the mesh form's preconditions
  // put every entry within the arrays; the parameter only keeps the member's signature.
  void ComputeTextureCoordinatesOfASet(const float* vertices, int nbVertices, const float* normals, int nbNormals,
                                       const int* setIndices, int nbSetIndices, float* textureCoords) const;
  // The placement constants of the current parameters, for the vertex and mesh paths.
  XelRmaTexturePlacement TexturePlacement() const;
  // Takes a copy of `source`'s table of 2*E*E entries (E being its coefficient), or null.
  static XelMathTransformation* CopyAdaptiveTable(const XelRmaMappingOperator& source);

  unsigned char _FlipS = 0;
  unsigned char _FlipT = 0;
  XelMathTransformation _MappingTransfo;
  XelMath3x3Matrix _MappingMatrix;
  XelMappingType _Type;
  XelMathTransformation* _AdaptiveTransfos = nullptr;
  float _ScaleS = 1.0f;
  float _ScaleT = 1.0f;
  float _TranslationS = 0.0f;
  float _TranslationT = 0.0f;
  float _OffsetS = -0.5f;
  float _OffsetT = -0.5f;
  float _Rotation = 0.0f;
  float _SinRotation = 0.0f;
  float _CosRotation = 1.0f;
  float _Size = 1.0f;
  int _AdaptiveCoeff = 0;
  unsigned char _UseNormal = 0;

  // The registered meta class, set once on the first identity call. Atomic so that threads racing
  // to that first call do not race on the pointer; the registry gives them all the same meta class.
  static std::atomic<XelMetaClass*> meta_object;
};

// Fills the linear part of `frame` with the projection frame of `direction`: the inverse of the
// matrix whose columns are U, V and `direction`, U a unit vector of the plane normal to
// `direction` and V = direction x U, so that `frame` maps a point to its coordinates along U, V and
// the direction. `orientation` orients U: U follows the first column of orientation's inverse,
// projected onto the plane along its third column, with fall-backs to the second column along the
// first and to the third along the second. The translation of `frame` is left as it was; nothing
// is allocated.
// - `direction` is not normalized: a non-unit direction divides the coordinates along V and along
//   the direction by its length.
// - A zero direction, or no U found by the three projections, makes the frame matrix singular: the
//   linear part is then set to the identity, so the frame maps like a plain planar projection.
XELRMA_API void ComputeProjectionTransformation(const XelMathVector& direction, const XelMath3x3Matrix& orientation,
                                                XelMathTransformation& frame);

// Builds a sector table for coefficient E: 2*E*E transformations, entry i*E + j the projection
// frame (oriented by `orientation`) of the centre direction of sector (i, j), azimuth
// (i + 1/2)*pi/E - pi and elevation (j + 1/2)*pi/E - pi/2. The caller owns the array (delete[]).
// - `table` receives null when the count or its size in bytes cannot be represented or the
//   allocation fails; what it held before is overwritten, not released.
// - E = 0 gives an array of no entries; E < 0 gives 2*E*E identity entries, no sector computed.
XELRMA_API void ComputeAdaptiveTransformations(int coefficient, const XelMath3x3Matrix& orientation,
                                               XelMathTransformation*& table);
// The same table as 24*E*E doubles: sector k = i*E + j at positions 12k to 12k + 11, the nine
// linear coefficients row by row, then the (zero) translation. The caller owns the array (delete[]).
// - Null when the count or size cannot be represented or the allocation fails; E <= 0 leaves the
//   2*E*E*12 doubles unwritten.
XELRMA_API void ComputeAdaptiveTransformations(int coefficient, const XelMath3x3Matrix& orientation,
                                               double*& coefficients);

// Marks the library as present to a host that probes for it; always 1.
extern "C" XELRMA_API int QUORVEN_ZEPH2_INTERNAL_XelRmaMapping();

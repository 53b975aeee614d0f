// A libFuzzer target for the mapping operator. The input bytes drive a sequence of operations on
// two operator slots: every setter with any value, copy construction, assignment, self-assignment,
// Release and re-creation, vertex-array calls of every type (and of types outside 0 to 8), mesh
// calls, both free builders and the class identity. Arrays are allocated at exactly the size that
// the caller limits of the public header require, so that a read or write one float too far is a
// sanitizer report.
//
// After every call the harness checks what must hold whatever the values:
// - the third output component is +0 and every output float the call must write is written;
// - for the types whose rule is per vertex, each vertex's triple equals that of a one-vertex call;
// - mapping in place (into the vertex array, or the normal array) gives what separate arrays give;
// - mesh positions that no face set names are untouched, the others hold the result of the last
//   set naming them, which equals that set mapped alone;
// - a setter stores what it was given (or refuses it) and notifies exactly on an effective change;
// - a copy, and the target of an assignment, compute exactly what their source computes;
// - the two sector-table builders agree, and the projection frame keeps the frame's translation.
// A broken check prints what failed and aborts, which libFuzzer reports as a crash.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "XelMetaClass.h"
#include "XelRmaBits.h"
#include "XelRmaMappingOperator.h"
#include "XelRmaMappingTypes.h"

namespace
{
[[noreturn]] void Broken(const char* what, long long where)
{
  std::fprintf(stderr, "xelrma fuzz: invariant broken: %s (at %lld)\n", what, where);
  std::abort();
}

void Check(bool holds, const char* what, long long where = -1)
{
  if (!holds)
    Broken(what, where);
}

// Equal bit for bit, any NaN equal to any NaN, +0 and -0 told apart.
using xelrma_bits::Bits;
using xelrma_bits::Same;

bool SameTransformation(const XelMathTransformation& a, const XelMathTransformation& b)
{
  double ca[12], cb[12];
  a.GetCoef(ca, 12);
  b.GetCoef(cb, 12);
  for (int i = 0; i < 12; ++i)
    if (!Same(ca[i], cb[i]))
      return false;
  return true;
}

// A signalling NaN: no arithmetic result is one, so an output float that still holds it after a
// call was not written.
const float kUnwritten = [] {
  const std::uint32_t bits = 0x7fa5a5a5u;
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}();

// An array of exactly `count` elements on the heap, so that the address sanitizer sees its end.
template <typename T>
struct Buffer
{
  explicit Buffer(long long count = 0) : size(count > 0 ? count : 0), data(new T[static_cast<std::size_t>(size)]()) {}
  long long size;
  std::unique_ptr<T[]> data;
  T& operator[](long long i) { return data[static_cast<std::size_t>(i)]; }
  const T& operator[](long long i) const { return data[static_cast<std::size_t>(i)]; }
};

// The fuzz input read from the front. Once the bytes run out, values come from a generator seeded
// by the whole input, so that a short input still fills arrays of a few hundred vertices.
class Input
{
public:
  Input(const std::uint8_t* data, std::size_t size) : _Data(data), _Size(size)
  {
    std::uint64_t seed = 0x9e3779b97f4a7c15ULL ^ size;
    for (std::size_t i = 0; i < size; ++i)
      seed = (seed ^ data[i]) * 0x100000001b3ULL;
    _State = seed | 1;
  }

  bool Exhausted() const { return _Position >= _Size; }

  std::uint8_t Byte()
  {
    if (_Position < _Size)
      return _Data[_Position++];
    return static_cast<std::uint8_t>(Next() >> 56);
  }

  std::uint16_t U16() { return static_cast<std::uint16_t>(Byte() | (Byte() << 8)); }
  std::uint32_t U32() { return static_cast<std::uint32_t>(U16()) | (static_cast<std::uint32_t>(U16()) << 16); }
  int Int() { return static_cast<int>(U32()); }

  // A float: mostly one of the values where the formulas change behaviour, else any bit pattern.
  float Float()
  {
    static const float special[] = {0.0f,
                                    -0.0f,
                                    1.0f,
                                    -1.0f,
                                    0.5f,
                                    -0.5f,
                                    2.0f,
                                    3.0f,
                                    -2.0f,
                                    0.25f,
                                    0.3f,
                                    0.4f,
                                    0.6f,
                                    0.8f,
                                    0.8660254f,
                                    0.01f,
                                    7.0f,
                                    -7.0f,
                                    100.0f,
                                    65535.0f,
                                    1e-3f,
                                    1e-20f,
                                    1e20f,
                                    -1e20f,
                                    3.14159274f,
                                    -3.14159274f,
                                    1.57079637f,
                                    std::numeric_limits<float>::max(),
                                    -std::numeric_limits<float>::max(),
                                    std::numeric_limits<float>::min(),
                                    std::numeric_limits<float>::denorm_min(),
                                    -std::numeric_limits<float>::denorm_min(),
                                    std::numeric_limits<float>::infinity(),
                                    -std::numeric_limits<float>::infinity(),
                                    std::numeric_limits<float>::quiet_NaN(),
                                    -std::numeric_limits<float>::quiet_NaN()};
    constexpr unsigned kSpecials = sizeof special / sizeof special[0];
    const std::uint8_t selector = Byte();
    if (selector < 0x80)
      return special[selector % kSpecials];
    if (selector < 0xe0)  // a small value of either sign, in sixteenths
      return static_cast<float>(static_cast<std::int8_t>(Byte())) / 16.0f;
    const std::uint32_t bits = U32();
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }

  // A count from lo to hi (inclusive), hi - lo below 65536.
  int Count(int lo, int hi) { return lo + static_cast<int>(U16() % static_cast<unsigned>(hi - lo + 1)); }

private:
  std::uint64_t Next()
  {
    _State ^= _State << 13;
    _State ^= _State >> 7;
    _State ^= _State << 17;
    return _State;
  }

  const std::uint8_t* _Data;
  std::size_t _Size;
  std::size_t _Position = 0;
  std::uint64_t _State;
};

// An operator that counts its notifications, and checks that each carries "material changed".
// The notification still goes to the host's dispatch, where a callback counts it a second time.
class FuzzOperator : public XelRmaMappingOperator
{
public:
  explicit FuzzOperator(XelMappingType type) : XelRmaMappingOperator(type) { Subscribe(); }
  FuzzOperator(const FuzzOperator& source) : XelRmaMappingOperator(source) { Subscribe(); }
  FuzzOperator& operator=(const FuzzOperator& source)
  {
    XelRmaMappingOperator::operator=(source);
    return *this;
  }

  int notifications = 0;
  int dispatched = 0;

protected:
  ~FuzzOperator() override = default;

  void SendMaterialNotification(XelMaterialNotificationType type) override
  {
    Check(type == XelMaterialChanged, "a notification other than XelMaterialChanged");
    ++notifications;
    XelRmaMappingOperator::SendMaterialNotification(type);
  }

private:
  static void Count(XelEventSubscriber*, const char*, void* clientData, void* eventData)
  {
    Check(*static_cast<XelMaterialNotificationType*>(eventData) == XelMaterialChanged, "dispatched event data");
    ++static_cast<FuzzOperator*>(clientData)->dispatched;
  }
  void Subscribe() { AddCallback(MaterialChangedEvent, &FuzzOperator::Count, this, nullptr); }
};

// The table entries built in one input, bounded so that an input of many rebuilds of a large table
// still runs in well under a second.
struct Budget
{
  long long entries = 0;
  static constexpr long long kLimit = 3000000;
  static constexpr int kLargestCoefficient = 400;  // 2*400*400 entries of 96 bytes: about 31 MB

  static long long Entries(int coefficient) { return 2LL * coefficient * coefficient; }
  bool Afford(int coefficient) const { return entries + Entries(coefficient) <= kLimit; }
  void Spend(int coefficient) { entries += Entries(coefficient); }
};

// A coefficient: mostly small of either sign, now and then up to the largest the budget allows.
int Coefficient(Input& in, const Budget& budget)
{
  const std::uint8_t kind = in.Byte();
  int e;
  if (kind < 0xc0)
    e = static_cast<int>(kind % 13) - 4;  // -4 to 8
  else if (kind < 0xf8)
    e = static_cast<int>(static_cast<std::int8_t>(in.Byte()));
  else
    e = in.Count(-Budget::kLargestCoefficient, Budget::kLargestCoefficient);
  if (!budget.Afford(e))
    e = e % 5;
  return e;
}

XelMappingType Type(Input& in)
{
  const std::uint8_t kind = in.Byte();
  if (kind < 0xf0)
    return static_cast<XelMappingType>(static_cast<int>(kind % 12) - 1);  // -1 to 10
  return static_cast<XelMappingType>(in.Int());
}

// A placement for SetMatrix: a structured linear part (rotation about an axis, scaling, a shear, a
// permutation) or nine arbitrary coefficients, and any translation.
XelMathTransformation Placement(Input& in)
{
  const std::uint8_t kind = in.Byte() % 6;
  double a[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  switch (kind)
  {
  case 0:
    break;
  case 1:  // rotation about z
  {
    const double angle = in.Float();
    a[0] = std::cos(angle);
    a[1] = -std::sin(angle);
    a[3] = std::sin(angle);
    a[4] = std::cos(angle);
    break;
  }
  case 2:  // rotation about x
  {
    const double angle = in.Float();
    a[4] = std::cos(angle);
    a[5] = -std::sin(angle);
    a[7] = std::sin(angle);
    a[8] = std::cos(angle);
    break;
  }
  case 3:  // scaling, possibly singular or mirrored
    a[0] = in.Float();
    a[4] = in.Float();
    a[8] = in.Float();
    break;
  case 4:  // a permutation of the axes
    a[0] = 0;
    a[1] = 1;
    a[4] = 0;
    a[5] = 1;
    a[6] = 1;
    a[8] = 0;
    break;
  default:
    for (double& c : a)
      c = in.Float();
    break;
  }
  const XelMath3x3Matrix linear(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8]);
  const std::uint8_t translated = in.Byte();
  const XelMathVector translation = translated < 0x80 ? XelMathVector()
                                                      : XelMathVector(in.Float(), in.Float(), in.Float());
  return XelMathTransformation(linear, translation);
}

bool ReadsNormals(const XelRmaMappingOperator& op)
{
  return xelrma::ReadsNormals(op.GetType(), op.GetUseNormal() != 0);
}

// ---- vertex-array calls -----------------------------------------------------------------------

struct VertexCall
{
  int nbVertices = 0;
  int nbNormals = 0;
  int nbUVs = 0;
  bool passNormals = true;
  bool passUVs = false;
  Buffer<float> vertices, normals, uvs;

  // Inputs for `op`'s type, each array exactly as large as the header's limits require.
  VertexCall(Input& in, const XelRmaMappingOperator& op)
  {
    const std::uint8_t size = in.Byte();
    nbVertices = size < 0xe0 ? static_cast<int>(size % 40) - 2 : in.Count(-2, 320);
    const int n = nbVertices;
    const int perVertex = n > 1 ? n : 1;
    switch (in.Byte() % 8)
    {
    case 0:
      nbNormals = -3;
      break;
    case 1:
      nbNormals = -1;
      break;
    case 2:
      nbNormals = 0;
      break;
    case 3:
      nbNormals = 1;
      break;
    case 4:
      nbNormals = 2;
      break;
    case 5:
      nbNormals = n;
      break;
    case 6:
      nbNormals = n + 5;
      break;
    default:
      nbNormals = in.Int();
      break;
    }
    switch (in.Byte() % 6)
    {
    case 0:
      nbUVs = n;
      break;
    case 1:
      nbUVs = n + 1;
      break;
    case 2:
      nbUVs = n - 1;
      break;
    case 3:
      nbUVs = 0;
      break;
    case 4:
      nbUVs = -1;
      break;
    default:
      nbUVs = in.Int();
      break;
    }
    const std::uint8_t pass = in.Byte();
    // Types that read no normal may be given none at all: a read would then be a crash.
    passNormals = ReadsNormals(op) || (pass & 1);
    passUVs = (op.GetType() == ExplicitUVMapping && nbUVs == n && n > 0) || (pass & 2);

    vertices = Buffer<float>(3LL * (n > 0 ? n : 0));
    for (long long i = 0; i < vertices.size; ++i)
      vertices[i] = in.Float();
    // One normal per vertex when nbNormals is 2 or more, else the one normal that serves all.
    normals = Buffer<float>(nbNormals >= 2 ? 3LL * perVertex : 3);
    FillNormals(in);
    uvs = Buffer<float>(op.GetType() == ExplicitUVMapping && nbUVs == n ? 2LL * (n > 0 ? n : 0) : 2);
    for (long long i = 0; i < uvs.size; ++i)
      uvs[i] = in.Float();
  }

  // Normals: mostly unit-ish directions near a few shared ones, so that types 4 and 5 see averages
  // in every sector, now and then any floats.
  void FillNormals(Input& in)
  {
    const std::uint8_t style = in.Byte();
    const float base[3] = {in.Float(), in.Float(), in.Float()};
    for (long long i = 0; i < normals.size; i += 3)
      for (int c = 0; c < 3; ++c)
        normals[i + c] = (style & 1) ? in.Float() : base[c];
  }

  const float* NormalsArg() const { return passNormals ? normals.data.get() : nullptr; }
  const float* UVsArg() const { return passUVs ? uvs.data.get() : nullptr; }
  const float* VerticesArg() const { return nbVertices > 0 ? vertices.data.get() : nullptr; }

  // Runs the call on `op`; the output holds 3 * nbVertices floats (three when there are none, to
  // show that nothing is written).
  Buffer<float> Run(const XelRmaMappingOperator& op) const
  {
    Buffer<float> out(nbVertices > 0 ? 3LL * nbVertices : 3);
    for (long long i = 0; i < out.size; ++i)
      out[i] = kUnwritten;
    op.ComputeTextureCoordinates(VerticesArg(), nbVertices, NormalsArg(), nbNormals, UVsArg(), nbUVs, out.data.get());
    return out;
  }
};

bool SameOutputs(const Buffer<float>& a, const Buffer<float>& b)
{
  if (a.size != b.size)
    return false;
  for (long long i = 0; i < a.size; ++i)
    if (!Same(a[i], b[i]))
      return false;
  return true;
}

// Whether a vertex's triple depends on nothing but its own inputs (and normal 0 where the type reads
// it for all): true for the per-vertex rules, and for types 4 and 5 when normal 0 alone sets the
// average normal.
bool PerVertex(const XelRmaMappingOperator& op, const VertexCall& call)
{
  const XelMappingType type = op.GetType();
  if (type == NormalProjectionMapping || type == AdaptiveMapping)
    return call.nbNormals <= 1;
  return true;
}

void CheckVertexCall(const XelRmaMappingOperator& op, const VertexCall& call)
{
  const Buffer<float> out = call.Run(op);
  const int n = call.nbVertices;
  if (n <= 0)
  {
    for (long long i = 0; i < out.size; ++i)
      Check(Bits(out[i]) == Bits(kUnwritten), "a call of no vertices wrote", i);
    return;
  }
  for (int i = 0; i < n; ++i)
  {
    Check(Bits(out[3LL * i]) != Bits(kUnwritten) && Bits(out[3LL * i + 1]) != Bits(kUnwritten),
          "a vertex left unwritten", i);
    Check(Bits(out[3LL * i + 2]) == 0u, "third component not +0", i);
  }

  // The mesh overload through the host's base class gives the same as through the operator.
  const XelMappingOperator& base = op;
  Buffer<float> viaBase(out.size);
  for (long long i = 0; i < viaBase.size; ++i)
    viaBase[i] = kUnwritten;
  base.ComputeTextureCoordinates(call.VerticesArg(), n, call.NormalsArg(), call.nbNormals, call.UVsArg(), call.nbUVs,
                                 viaBase.data.get(), nullptr);
  Check(SameOutputs(out, viaBase), "the context form differs from the plain form");

  // Mapping in place: the output array is the vertex array itself, or the normal array when there
  // is one normal per vertex. Every vertex's inputs are read before its triple is written, so the
  // results are those of separate arrays.
  {
    Buffer<float> inPlace(3LL * n);
    for (long long i = 0; i < inPlace.size; ++i)
      inPlace[i] = call.vertices[i];
    op.ComputeTextureCoordinates(inPlace.data.get(), n, call.NormalsArg(), call.nbNormals, call.UVsArg(), call.nbUVs,
                                 inPlace.data.get());
    Check(SameOutputs(out, inPlace), "mapping the vertex array in place differs");
  }
  if (call.passNormals && call.nbNormals >= 2)
  {
    Buffer<float> inPlace(3LL * n);
    for (long long i = 0; i < inPlace.size; ++i)
      inPlace[i] = call.normals[i];
    op.ComputeTextureCoordinates(call.VerticesArg(), n, inPlace.data.get(), call.nbNormals, call.UVsArg(), call.nbUVs,
                                 inPlace.data.get());
    Check(SameOutputs(out, inPlace), "mapping the normal array in place differs");
  }

  if (!PerVertex(op, call))
    return;
  const XelMappingType type = op.GetType();
  const bool ownNormal = call.nbNormals >= 2 && type != SignedPlanarMapping && type != NormalProjectionMapping &&
                         type != AdaptiveMapping;
  for (int i = 0; i < n; ++i)
  {
    Buffer<float> vertex(3), normal(3), uv(2), single(3);
    for (int c = 0; c < 3; ++c)
    {
      vertex[c] = call.vertices[3LL * i + c];
      normal[c] = call.normals[(ownNormal ? 3LL * i : 0) + c];
      single[c] = kUnwritten;
    }
    const bool matchingUVs = call.nbUVs == n && type == ExplicitUVMapping;
    if (matchingUVs)
    {
      uv[0] = call.uvs[2LL * i];
      uv[1] = call.uvs[2LL * i + 1];
    }
    op.ComputeTextureCoordinates(vertex.data.get(), 1, call.passNormals ? normal.data.get() : nullptr,
                                 call.nbNormals <= 1 ? call.nbNormals : 1, matchingUVs ? uv.data.get() : nullptr,
                                 matchingUVs ? 1 : 0, single.data.get());
    for (int c = 0; c < 3; ++c)
      Check(Same(out[3LL * i + c], single[c]), "a vertex's triple depends on other vertices", i);
  }
}

// ---- mesh calls -------------------------------------------------------------------------------

struct MeshCall
{
  int slots = 1;  // vertices, normals (when nbNormals >= 2) and outputs: 3 * slots floats each
  int nbVertices = 0;
  int nbNormals = 0;
  int nbTriangles = 0;
  int nbRuns[2] = {0, 0};
  int nbUVs = 0;
  Buffer<float> vertices, normals;
  Buffer<int> triangles;
  Buffer<int> runIndices[2];
  Buffer<int> runLengths[2];

  explicit MeshCall(Input& in)
  {
    const std::uint8_t size = in.Byte();
    slots = size < 0xf0 ? 1 + size % 40 : in.Count(1, 200);
    nbVertices = (in.Byte() & 1) ? slots : in.Int();  // passed on, never read
    switch (in.Byte() % 6)
    {
    case 0:
      nbNormals = -2;
      break;
    case 1:
      nbNormals = 0;
      break;
    case 2:
      nbNormals = 1;
      break;
    case 3:
      nbNormals = 2;
      break;
    case 4:
      nbNormals = slots;
      break;
    default:
      nbNormals = in.Int();
      break;
    }
    nbUVs = in.Int();

    vertices = Buffer<float>(3LL * slots);
    for (long long i = 0; i < vertices.size; ++i)
      vertices[i] = in.Float();
    normals = Buffer<float>(nbNormals >= 2 ? 3LL * slots : 3);
    const std::uint8_t style = in.Byte();
    const float base[3] = {in.Float(), in.Float(), in.Float()};
    for (long long i = 0; i < normals.size; i += 3)
      for (int c = 0; c < 3; ++c)
        normals[i + c] = (style & 1) ? in.Float() : base[c];

    nbTriangles = static_cast<int>(in.Byte() % 15) - 2;
    triangles = Buffer<int>(nbTriangles > 0 ? 3LL * nbTriangles : 0);
    for (long long i = 0; i < triangles.size; ++i)
      triangles[i] = Entry(in);
    for (int list = 0; list < 2; ++list)
    {
      nbRuns[list] = static_cast<int>(in.Byte() % 9) - 2;
      runLengths[list] = Buffer<int>(nbRuns[list] > 0 ? nbRuns[list] : 0);
      long long total = 0;
      for (long long r = 0; r < runLengths[list].size; ++r)
      {
        runLengths[list][r] = in.Byte() % 9;
        total += runLengths[list][r];
      }
      runIndices[list] = Buffer<int>(total + in.Byte() % 3);  // the index array may hold spare entries
      for (long long i = 0; i < runIndices[list].size; ++i)
        runIndices[list][i] = Entry(in);
    }
  }

  // An entry e with e + 2 inside the arrays: any float position, not only multiples of 3.
  int Entry(Input& in) const { return static_cast<int>(in.U16() % static_cast<unsigned>(3 * slots - 2)); }

  const int* LengthsArg(int list) const { return nbRuns[list] > 0 ? runLengths[list].data.get() : nullptr; }
  const int* TrianglesArg() const { return nbTriangles > 0 ? triangles.data.get() : nullptr; }

  Buffer<float> Output() const
  {
    Buffer<float> out(3LL * slots);
    for (long long i = 0; i < out.size; ++i)
      out[i] = kUnwritten;
    return out;
  }

  Buffer<float> Run(const XelRmaMappingOperator& op) const
  {
    Buffer<float> out = Output();
    op.ComputeTextureCoordinates(vertices.data.get(), nbVertices, normals.data.get(), nbNormals, TrianglesArg(),
                                 nbTriangles, runIndices[0].data.get(), nbRuns[0], LengthsArg(0),
                                 runIndices[1].data.get(), nbRuns[1], LengthsArg(1), nullptr, nbUVs, out.data.get());
    return out;
  }

  // The face sets in the order they are mapped: first run list, triangles, second run list.
  struct Set
  {
    const int* entries;
    int count;
  };
  std::vector<Set> Sets() const
  {
    std::vector<Set> sets;
    const auto runs = [&](int list) {
      long long start = 0;
      for (int r = 0; r < nbRuns[list]; ++r)
      {
        sets.push_back(Set{runIndices[list].data.get() + start, runLengths[list][r]});
        start += runLengths[list][r];
      }
    };
    runs(0);
    for (int t = 0; t < nbTriangles; ++t)
      sets.push_back(Set{triangles.data.get() + 3LL * t, 3});
    runs(1);
    return sets;
  }
};

void CheckMeshCall(const XelRmaMappingOperator& op, const MeshCall& call)
{
  const Buffer<float> out = call.Run(op);

  // The set and component that last wrote each position: later sets, and later entries of a set,
  // overwrite what earlier ones wrote.
  const std::vector<MeshCall::Set> sets = call.Sets();
  std::vector<int> lastSet(static_cast<std::size_t>(out.size), -1),
    lastComponent(static_cast<std::size_t>(out.size), -1);
  for (std::size_t s = 0; s < sets.size(); ++s)
    for (int k = 0; k < sets[s].count; ++k)
      for (int c = 0; c < 3; ++c)
      {
        lastSet[static_cast<std::size_t>(sets[s].entries[k] + c)] = static_cast<int>(s);
        lastComponent[static_cast<std::size_t>(sets[s].entries[k] + c)] = c;
      }
  for (long long p = 0; p < out.size; ++p)
  {
    const int component = lastComponent[static_cast<std::size_t>(p)];
    if (component < 0)
      Check(Bits(out[p]) == Bits(kUnwritten), "a mesh position that no set names was written", p);
    else if (component == 2)
      Check(Bits(out[p]) == 0u, "mesh third component not +0", p);
    else
      Check(Bits(out[p]) != Bits(kUnwritten), "a mesh position named by a set was not written", p);
  }

  // The context form, through the host's base class, gives the same.
  const XelMappingOperator& base = op;
  Buffer<float> viaBase = call.Output();
  base.ComputeTextureCoordinates(call.vertices.data.get(), call.nbVertices, call.normals.data.get(), call.nbNormals,
                                 call.TrianglesArg(), call.nbTriangles, call.runIndices[0].data.get(), call.nbRuns[0],
                                 call.LengthsArg(0), call.runIndices[1].data.get(), call.nbRuns[1], call.LengthsArg(1),
                                 nullptr, call.nbUVs, viaBase.data.get(), nullptr);
  Check(SameOutputs(out, viaBase), "the mesh context form differs from the plain form");

  // Each set depends on its own entries only: mapped alone, as the one run of the first list, it
  // gives the positions it wrote last the same values.
  const std::size_t checked = sets.size() < 24 ? sets.size() : 24;
  for (std::size_t s = 0; s < checked; ++s)
  {
    if (sets[s].count <= 0)
      continue;
    Buffer<float> alone = call.Output();
    Buffer<int> entries(sets[s].count);
    for (int k = 0; k < sets[s].count; ++k)
      entries[k] = sets[s].entries[k];
    Buffer<int> length(1);
    length[0] = sets[s].count;
    op.ComputeTextureCoordinates(call.vertices.data.get(), call.nbVertices, call.normals.data.get(), call.nbNormals,
                                 nullptr, 0, entries.data.get(), 1, length.data.get(), nullptr, 0, nullptr, nullptr, 0,
                                 alone.data.get());
    for (long long p = 0; p < out.size; ++p)
      if (lastSet[static_cast<std::size_t>(p)] == static_cast<int>(s))
        Check(Same(out[p], alone[p]), "a face set's result depends on other sets", p);
  }
}

// ---- state --------------------------------------------------------------------------------------

void CheckSameGetters(XelRmaMappingOperator& a, XelRmaMappingOperator& b)
{
  Check(a.GetType() == b.GetType(), "copy: type");
  Check(a.GetFlipS() == b.GetFlipS() && a.GetFlipT() == b.GetFlipT(), "copy: flips");
  Check(a.GetUseNormal() == b.GetUseNormal(), "copy: normal use");
  Check(Bits(a.GetScaleS()) == Bits(b.GetScaleS()) && Bits(a.GetScaleT()) == Bits(b.GetScaleT()), "copy: scales");
  Check(Bits(a.GetSize()) == Bits(b.GetSize()), "copy: size");
  Check(Bits(a.GetTranslationS()) == Bits(b.GetTranslationS()) &&
          Bits(a.GetTranslationT()) == Bits(b.GetTranslationT()),
        "copy: translations");
  Check(Bits(a.GetRotation()) == Bits(b.GetRotation()), "copy: rotation");
  Check(a.GetAdaptiveCoeff() == b.GetAdaptiveCoeff(), "copy: coefficient");
  Check(SameTransformation(a.GetMatrix(), b.GetMatrix()), "copy: mapping transformation");
}

// A copy (or an assignment's target) computes exactly what its source computes.
void CheckSameComputations(Input& in, XelRmaMappingOperator& source, XelRmaMappingOperator& copy)
{
  CheckSameGetters(source, copy);
  const VertexCall vertexCall(in, source);
  Check(SameOutputs(vertexCall.Run(source), vertexCall.Run(copy)), "a copy maps vertices differently");
  const MeshCall meshCall(in);
  Check(SameOutputs(meshCall.Run(source), meshCall.Run(copy)), "a copy maps a mesh differently");
}

// A float setter: stores the value unless it equals the stored one (or is a refused 0), and
// notifies exactly when it stores.
template <typename Set, typename Get>
void CheckFloatSetter(FuzzOperator& op, float value, bool refusesZero, Set set, Get get, const char* what)
{
  const float before = get();
  const int notified = op.notifications;
  set(value);
  const bool refused = value == before || (refusesZero && value == 0.0f);
  Check(Bits(get()) == Bits(refused ? before : value), what);
  Check(op.notifications - notified == (refused ? 0 : 1), what);
}

template <typename Set, typename Get>
void CheckByteSetter(FuzzOperator& op, unsigned char value, Set set, Get get, const char* what)
{
  const unsigned char before = get();
  const int notified = op.notifications;
  set(value);
  Check(get() == value, what);
  Check(op.notifications - notified == (value == before ? 0 : 1), what);
}

// Work whose size follows the coefficient (table upkeep) is done only while the budget lasts.
bool UpkeepAffordable(FuzzOperator& op, const Budget& budget) { return budget.Afford(op.GetAdaptiveCoeff()); }

void Run(Input& in)
{
  Budget budget;
  FuzzOperator* slots[2] = {new FuzzOperator(Type(in)), new FuzzOperator(Type(in))};

  for (int step = 0; step < 400 && !in.Exhausted(); ++step)
  {
    const std::uint8_t code = in.Byte();
    const int which = code & 1;
    FuzzOperator& op = *slots[which];
    FuzzOperator& other = *slots[1 - which];
    switch ((code >> 1) % 22)
    {
    case 0:
    {
      const XelMappingType type = Type(in);
      if (type == AdaptiveMapping && !UpkeepAffordable(op, budget))
        break;
      const XelMappingType before = op.GetType();
      const int notified = op.notifications;
      op.SetType(type);
      if (type == AdaptiveMapping && before != AdaptiveMapping)
        budget.Spend(op.GetAdaptiveCoeff());
      Check(op.GetType() == type, "SetType");
      Check(op.notifications - notified == (type == before ? 0 : 1), "SetType notification");
      break;
    }
    case 1:
    {
      if (op.GetType() == AdaptiveMapping && !UpkeepAffordable(op, budget))
        break;
      const XelMathTransformation placement = Placement(in);
      XelMathTransformation expected = op.GetMatrix();
      placement.Inverse(expected);  // a singular placement leaves the transformation as it was
      const int notified = op.notifications;
      op.SetMatrix(placement);
      if (op.GetType() == AdaptiveMapping)
        budget.Spend(op.GetAdaptiveCoeff());
      Check(SameTransformation(op.GetMatrix(), expected), "SetMatrix stores the inverse");
      Check(op.notifications - notified == 1, "SetMatrix notifies on every call");
      break;
    }
    case 2:
      CheckByteSetter(
        op, in.Byte() % 4, [&](unsigned char v) { op.SetFlipS(v); }, [&] { return op.GetFlipS(); }, "SetFlipS");
      break;
    case 3:
      CheckByteSetter(
        op, in.Byte() % 4, [&](unsigned char v) { op.SetFlipT(v); }, [&] { return op.GetFlipT(); }, "SetFlipT");
      break;
    case 4:
      CheckFloatSetter(
        op, in.Float(), true, [&](float v) { op.SetScaleS(v); }, [&] { return op.GetScaleS(); }, "SetScaleS");
      break;
    case 5:
      CheckFloatSetter(
        op, in.Float(), true, [&](float v) { op.SetScaleT(v); }, [&] { return op.GetScaleT(); }, "SetScaleT");
      break;
    case 6:
      CheckFloatSetter(
        op, in.Float(), false, [&](float v) { op.SetSize(v); }, [&] { return op.GetSize(); }, "SetSize");
      break;
    case 7:
      CheckFloatSetter(
        op, in.Float(), false, [&](float v) { op.SetTranslationS(v); }, [&] { return op.GetTranslationS(); },
        "SetTranslationS");
      break;
    case 8:
      CheckFloatSetter(
        op, in.Float(), false, [&](float v) { op.SetTranslationT(v); }, [&] { return op.GetTranslationT(); },
        "SetTranslationT");
      break;
    case 9:
      CheckFloatSetter(
        op, in.Float(), false, [&](float v) { op.SetRotation(v); }, [&] { return op.GetRotation(); }, "SetRotation");
      break;
    case 10:
    {
      const int coefficient = Coefficient(in, budget);
      const int before = op.GetAdaptiveCoeff();
      const int notified = op.notifications;
      op.SetAdaptiveCoeff(coefficient);
      if (coefficient != before)
        budget.Spend(coefficient);
      Check(op.GetAdaptiveCoeff() == coefficient, "SetAdaptiveCoeff");
      Check(op.notifications - notified == (coefficient == before ? 0 : 1), "SetAdaptiveCoeff notification");
      break;
    }
    case 11:
      CheckByteSetter(
        op, in.Byte() % 4, [&](unsigned char v) { op.SetUseNormal(v); }, [&] { return op.GetUseNormal(); },
        "SetUseNormal");
      break;
    case 12:  // copy construction into the other slot
    {
      FuzzOperator* copy = new FuzzOperator(op);
      slots[1 - which]->Release();
      slots[1 - which] = copy;
      Check(copy->notifications == 0 && copy->dispatched == 0, "copy construction notified");
      CheckSameComputations(in, op, *copy);
      break;
    }
    case 13:  // assignment over the other slot
    {
      const int notified = other.notifications;
      other = op;
      Check(other.notifications == notified, "assignment notified");
      CheckSameComputations(in, op, other);
      break;
    }
    case 14:  // self-assignment changes nothing
    {
      const VertexCall vertexCall(in, op);
      const MeshCall meshCall(in);
      const Buffer<float> vertexBefore = vertexCall.Run(op), meshBefore = meshCall.Run(op);
      const int coefficient = op.GetAdaptiveCoeff();
      const XelMathTransformation matrix = op.GetMatrix();
      const int notified = op.notifications;
      FuzzOperator& alias = *slots[which];
      op = alias;
      Check(op.notifications == notified, "self-assignment notified");
      Check(op.GetAdaptiveCoeff() == coefficient && SameTransformation(op.GetMatrix(), matrix), "self-assignment");
      Check(SameOutputs(vertexCall.Run(op), vertexBefore) && SameOutputs(meshCall.Run(op), meshBefore),
            "self-assignment changed what the operator computes");
      break;
    }
    case 15:  // release and re-create
      slots[which]->Release();
      slots[which] = new FuzzOperator(Type(in));
      break;
    case 16:
    case 17:
      CheckVertexCall(op, VertexCall(in, op));
      break;
    case 18:
      CheckMeshCall(op, MeshCall(in));
      break;
    case 19:  // the projection frame: only the linear part changes, and the same input gives the same frame
    {
      const XelMathVector direction(in.Float(), in.Float(), in.Float());
      const XelMathTransformation orientation = Placement(in);
      XelMath3x3Matrix linear;
      orientation.GetMatrix(linear);
      const XelMathVector translation(in.Float(), in.Float(), in.Float());
      XelMathTransformation frame(XelMath3x3Matrix(), translation),
        again(XelMath3x3Matrix(2, 0, 0, 0, 2, 0, 0, 0, 2), translation);
      ComputeProjectionTransformation(direction, linear, frame);
      ComputeProjectionTransformation(direction, linear, again);
      XelMathVector kept;
      frame.GetVector(kept);
      Check(Same(kept.GetX(), translation.GetX()) && Same(kept.GetY(), translation.GetY()) &&
              Same(kept.GetZ(), translation.GetZ()),
            "ComputeProjectionTransformation changed the translation");
      Check(SameTransformation(frame, again), "ComputeProjectionTransformation depends on the frame's old linear part");
      break;
    }
    case 20:  // class identity, asked with any name (or none)
    {
      char name[24] = {};
      const std::uint8_t length = in.Byte() % sizeof name;
      for (std::uint8_t i = 0; i + 1 < length; ++i)
        name[i] = static_cast<char>(in.Byte());
      const char* asked = (length == 0) ? nullptr : (length == 1) ? "XelRmaMappingOperator" : name;
      const char* className = XelRmaMappingOperator::ClassName();
      Check(std::strcmp(className, "XelRmaMappingOperator") == 0 && op.IsA() == className, "class name");
      Check(op.GetMetaObject() == XelRmaMappingOperator::MetaObject(), "meta class");
      Check(&XelRmaMappingOperator::ClassId() == &XelRmaMappingOperator::MetaObject()->GetClassId(), "class id");
      const bool known = asked &&
                         (std::strcmp(asked, "XelRmaMappingOperator") == 0 ||
                          std::strcmp(asked, "XelMappingOperator") == 0 ||
                          std::strcmp(asked, "XelEventSubscriber") == 0 || std::strcmp(asked, "XelBaseUnknown") == 0);
      Check((op.IsAKindOf(asked) != 0) == known, "IsAKindOf");
      Check(XelRmaMappingOperator::CreateItself() == nullptr, "CreateItself");
      Check(QUORVEN_ZEPH2_INTERNAL_XelRmaMapping() == 1, "library marker");
      break;
    }
    default:  // both table builders, which must agree entry for entry
    {
      int coefficient = Coefficient(in, budget);
      if (!budget.Afford(2 * coefficient))
        coefficient = 0;
      budget.Spend(coefficient);
      budget.Spend(coefficient);
      XelMath3x3Matrix linear;
      Placement(in).GetMatrix(linear);
      XelMathTransformation* table = reinterpret_cast<XelMathTransformation*>(&linear);  // overwritten, not read
      double* coefficients = reinterpret_cast<double*>(&linear);
      ComputeAdaptiveTransformations(coefficient, linear, table);
      ComputeAdaptiveTransformations(coefficient, linear, coefficients);
      Check(table != nullptr && coefficients != nullptr, "a small sector table was not allocated");
      for (long long k = 0; coefficient > 0 && k < Budget::Entries(coefficient); ++k)
      {
        double entry[12];
        table[k].GetCoef(entry, 12);
        for (int c = 0; c < 12; ++c)
          Check(Same(entry[c], coefficients[12 * k + c]), "the two table builders disagree", k);
      }
      for (long long k = 0; coefficient < 0 && k < Budget::Entries(coefficient); ++k)
        Check(SameTransformation(table[k], XelMathTransformation()), "a negative coefficient's entry is not default",
              k);
      delete[] table;
      delete[] coefficients;
      break;
    }
    }
    for (const FuzzOperator* slot : slots)  // `other` may have been replaced by a copy
      Check(slot->dispatched == slot->notifications, "the host's dispatch missed a notification");
  }

  slots[0]->Release();
  slots[1]->Release();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  Input in(data, size);
  Run(in);
  return 0;
}

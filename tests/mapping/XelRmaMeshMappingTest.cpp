// The mesh face-set path: each triangle and each index run projected along the normalized sum of its
// own normals, in the frame that the mapping transformation orients, then placed without the
// mirror step; index entries as float positions; the order of the lists; and the context form.
#include <cmath>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "XelMathPoint.h"
#include "XelRmaTestSupport.h"

using namespace xelrma_test;

namespace
{
// What an output position holds before the call: a value no face set computes here.
const float kUntouched = -1234.5f;

// The arguments of one call of the 15-parameter form. A count left unset stands for "as many as
// the vector holds" (vertices, normals and triangles: size / 3; runs: the lengths' size).
struct MeshCall
{
  std::vector<float> vertices;
  std::vector<float> normals;
  std::optional<int> nbVertices;
  std::optional<int> nbNormals;
  std::vector<int> triangles;
  std::optional<int> nbTriangles;
  std::vector<int> firstIndices, firstLengths;
  std::optional<int> nbFirstRuns;
  std::vector<int> secondIndices, secondLengths;
  std::optional<int> nbSecondRuns;
  std::vector<float> uvs;

  static const int* Data(const std::vector<int>& v) { return v.empty() ? nullptr : v.data(); }
  static const float* Data(const std::vector<float>& v) { return v.empty() ? nullptr : v.data(); }
  static int Count(const std::optional<int>& given, size_t whole) { return given ? *given : static_cast<int>(whole); }

  void Run(const XelRmaMappingOperator& op, float* out) const
  {
    op.ComputeTextureCoordinates(Data(vertices), Count(nbVertices, vertices.size() / 3), Data(normals),
                                 Count(nbNormals, normals.size() / 3), Data(triangles),
                                 Count(nbTriangles, triangles.size() / 3), Data(firstIndices),
                                 Count(nbFirstRuns, firstLengths.size()), Data(firstLengths), Data(secondIndices),
                                 Count(nbSecondRuns, secondLengths.size()), Data(secondLengths), Data(uvs),
                                 static_cast<int>(uvs.size() / 2), out);
  }

  // The output array, as long as the vertex array and filled with kUntouched before the call.
  std::vector<float> Run(const XelRmaMappingOperator& op) const
  {
    std::vector<float> out(vertices.size(), kUntouched);
    Run(op, out.data());
    return out;
  }
};

// The unit triangle (0, 0, 0), (1, 0, 0), (0, 1, 0) with one normal per vertex.
MeshCall UnitTriangle(const std::vector<float>& normals)
{
  MeshCall call;
  call.vertices = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  call.normals = normals;
  call.triangles = {0, 3, 6};
  return call;
}

struct Pair
{
  float s, t;
};

::testing::AssertionResult SamePairs(const std::vector<float>& out, const std::vector<Pair>& expected)
{
  for (size_t v = 0; v < expected.size(); ++v)
    if (!SameTriple(&out[3 * v], expected[v].s, expected[v].t))
      return ::testing::AssertionFailure()
             << "vertex " << v << ": " << SameTriple(&out[3 * v], expected[v].s, expected[v].t).message();
  return ::testing::AssertionSuccess();
}

bool Untouched(const std::vector<float>& out, size_t position) { return Bits(out[position]) == Bits(kUntouched); }

const std::vector<Pair> kAlongPlusZ = {{0.5f, 0.5f}, {1.5f, 0.5f}, {0.5f, 1.5f}};
}  // namespace

TEST(MeshFaceSets, UnitTriangleAsTriangleAndAsRuns)
{
  // Each row is mapped three ways: as a triangle, as a run of the first list and as a run of the
  // second list; all three give the listed results.
  struct Case
  {
    const char* what;
    std::vector<float> vertices;
    std::vector<float> normals;
    int nbNormals;
    float size;
    int nbVertices;
    std::vector<Pair> expected;
  } cases[] = {
    {"normals +z: U = x, V = y", {}, Repeated(0, 0, 1, 3), 3, 1.0f, 3, kAlongPlusZ},
    {"normals -z: V = -y mirrors t", {}, Repeated(0, 0, -1, 3), 3, 1.0f, 3, {{0.5f, 0.5f}, {1.5f, 0.5f}, {0.5f, -0.5f}}},
    {"size 2 halves the positions", {}, Repeated(0, 0, 1, 3), 3, 2.0f, 3, {{0.5f, 0.5f}, {1.0f, 0.5f}, {0.5f, 1.0f}}},
    {"size 0 counts as 1", {}, Repeated(0, 0, 1, 3), 3, 0.0f, 3, kAlongPlusZ},
    {"size -0 counts as 1", {}, Repeated(0, 0, 1, 3), 3, -0.0f, 3, kAlongPlusZ},
    {"size -1 turns the plane half round",
     {},
     Repeated(0, 0, 1, 3),
     3,
     -1.0f,
     3,
     {{0.5f, 0.5f}, {-0.5f, 0.5f}, {0.5f, -0.5f}}},
    // The normals after normal 0 point down: read, they would mirror t.
    {"one normal (0, 0, 5) for all", {}, {0, 0, 5, 0, 0, -5, 0, 0, -5}, 1, 1.0f, 3, kAlongPlusZ},
    {"nbNormals 0: normal 0 for all", {}, {0, 0, 5, 0, 0, -5, 0, 0, -5}, 0, 1.0f, 3, kAlongPlusZ},
    {"nbNormals -3: normal 0 for all", {}, {0, 0, 5, 0, 0, -5, 0, 0, -5}, -3, 1.0f, 3, kAlongPlusZ},
    {"non-unit normals are summed and normalized", {}, {0, 0, 2, 0, 0, 3, 0, 0, 0.5f}, 3, 1.0f, 3, kAlongPlusZ},
    // Each normal alone would tilt the plane; their sum (0, 0, 2.6) does not.
    {"the set normal is the sum, not the first normal",
     {},
     {0.6f, 0, 0.8f, -0.6f, 0, 0.8f, 0, 0, 1},
     3,
     1.0f,
     3,
     kAlongPlusZ},
    {"nbVertices is not read", {}, Repeated(0, 0, 1, 3), 3, 1.0f, 0, kAlongPlusZ},
    {"normals that cancel: the zero direction's frame, the plain xy projection",
     {},
     {0, 0, 1, 0, 0, -1, 0, 0, 0},
     3,
     1.0f,
     3,
     kAlongPlusZ},
    // x = 0 is parallel to the first attempt's line (along z): the second gives U = y, V = z.
    {"vertical triangle, normals +x",
     {0, 0, 0, 0, 2, 3, 0, 1, 0},
     Repeated(1, 0, 0, 3),
     3,
     1.0f,
     3,
     {{0.5f, 0.5f}, {2.5f, 3.5f}, {1.5f, 0.5f}}},
  };
  for (const Case& c : cases)
  {
    CountingOperator op;
    op.SetSize(c.size);
    MeshCall call = UnitTriangle(c.normals);
    if (!c.vertices.empty())
      call.vertices = c.vertices;
    call.nbNormals = c.nbNormals;
    call.nbVertices = c.nbVertices;
    EXPECT_TRUE(SamePairs(call.Run(op), c.expected)) << c.what << ", as a triangle";

    MeshCall asRun = call;
    asRun.triangles.clear();
    asRun.firstIndices = {0, 3, 6};
    asRun.firstLengths = {3};
    EXPECT_TRUE(SamePairs(asRun.Run(op), c.expected)) << c.what << ", as a first-list run";
    std::swap(asRun.firstIndices, asRun.secondIndices);
    std::swap(asRun.firstLengths, asRun.secondLengths);
    EXPECT_TRUE(SamePairs(asRun.Run(op), c.expected)) << c.what << ", as a second-list run";
  }
}

TEST(MeshFaceSets, MappingTypeFlipsAndUVsPlayNoPart)
{
  // Every type, the explicit-UV type with matching UVs and the adaptive type with a table included,
  // flips and normal use set: the face-set projection of the unit triangle.
  for (int type = -1; type <= 9; ++type)
  {
    CountingOperator op(static_cast<XelMappingType>(type));
    op.SetFlipS(1);
    op.SetFlipT(2);
    op.SetUseNormal(1);
    op.SetAdaptiveCoeff(2);
    MeshCall call = UnitTriangle(Repeated(0, 0, 1, 3));
    call.uvs = {7, 8, 9, 10, 11, 12};
    EXPECT_TRUE(SamePairs(call.Run(op), kAlongPlusZ)) << "type " << type;
  }
}

TEST(MeshFaceSets, FrameFollowsTheMatrixAndThePlacementSkipsOnlyTheMirror)
{
  // A rotating, scaling placement with a translation: the frame is that of the set normal oriented
  // by the mapping transformation's linear part, the vertices are not put through the
  // transformation, and the rotation, scales and translations apply while the flips do not.
  const XelMathTransformation placement(XelMath3x3Matrix(0.0, -2.0, 0.5, 1.5, 0.25, 0.0, 0.0, 0.75, 3.0),
                                        XelMathVector(1.0, -2.0, 3.0));
  CountingOperator op;
  op.SetMatrix(placement);
  op.SetSize(3.0f);
  op.SetRotation(0.7f);
  op.SetScaleS(2.0f);
  op.SetScaleT(-0.25f);
  op.SetTranslationS(0.125f);
  op.SetTranslationT(-1.0f);
  op.SetFlipS(1);
  op.SetFlipT(1);

  MeshCall call;
  call.vertices = {0.3f, -1.7f, 2.9f, 1.25f, 0.5f, -0.75f, -2.0f, 0.125f, 1.0f, 4.0f, 3.0f, -2.5f};
  call.normals = {0.2f, 0.1f, 0.9f, 0.4f, -0.3f, 0.8f, 0.0f, 0.5f, 0.7f, -0.6f, 0.0f, 0.6f};
  call.triangles = {0, 3, 6};
  call.secondIndices = {9, 6};
  call.secondLengths = {2};
  const std::vector<float> out = call.Run(op);

  XelMath3x3Matrix linear;
  op.GetMatrix().GetMatrix(linear);
  const float k = static_cast<float>(1.0 / 3.0);
  const XelMathTransformation scaling(XelMathPoint(0.0, 0.0, 0.0), double(k));
  const auto expect = [&](const std::vector<int>& set, int entry, const char* what) {
    double sums[3] = {0.0, 0.0, 0.0};
    for (int e : set)
      for (int c = 0; c < 3; ++c)
        sums[c] += call.normals[e + c];
    XelMathVector normal(sums[0], sums[1], sums[2]);
    normal.Normalize();
    XelMathTransformation frame;
    ComputeProjectionTransformation(normal, linear, frame);
    const float* v = &call.vertices[entry];
    const XelMathPoint q = frame * (scaling * XelMathPoint(v[0], v[1], v[2]));
    float expected[3];
    DocumentedPlacement(static_cast<float>(q.GetX()), static_cast<float>(q.GetY()), false, false, 0.7f, 2.0f, -0.25f,
                        0.125f, -1.0f, expected);
    EXPECT_TRUE(SameTriple(&out[entry], expected[0], expected[1])) << what;
  };
  expect({0, 3, 6}, 0, "triangle, vertex 0");
  expect({0, 3, 6}, 3, "triangle, vertex 1");
  expect({9, 6}, 6, "run, vertex 2 (named by the triangle before)");
  expect({9, 6}, 9, "run, vertex 3");

  // A mapping transformation that only translates orients nothing: the identity's results.
  CountingOperator translated;
  translated.SetMatrix(XelMathTransformation(XelMath3x3Matrix(), XelMathVector(5.0, -3.0, 2.0)));
  EXPECT_TRUE(SamePairs(UnitTriangle(Repeated(0, 0, 1, 3)).Run(translated), kAlongPlusZ));
}

TEST(MeshFaceSets, EntriesAreFloatPositionsSharedByTheThreeArrays)
{
  // Entries 1, 4 and 7 designate floats 1-3, 4-6 and 7-9 of the vertices, the normals and the
  // output: float 0 belongs to no vertex here. Its normal slot is NaN and would poison the set.
  MeshCall call;
  call.vertices = {9, 0, 0, 0, 1, 0, 0, 0, 1, 0};
  call.normals = {std::nanf(""), 0, 0, 1, 0, 0, 1, 0, 0, 1};
  call.nbNormals = 3;
  call.triangles = {1, 4, 7};
  const std::vector<float> out = call.Run(CountingOperator());
  EXPECT_TRUE(Untouched(out, 0));
  EXPECT_TRUE(SameTriple(&out[1], 0.5f, 0.5f));
  EXPECT_TRUE(SameTriple(&out[4], 1.5f, 0.5f));
  EXPECT_TRUE(SameTriple(&out[7], 0.5f, 1.5f));
}

TEST(MeshFaceSets, ListsRunInOrderAndLaterSetsWin)
{
  // Normals are per vertex, so a set's direction comes from which vertices it names: D's (0, 0, -3)
  // turns any set it is in to -z, which mirrors t. Under +z a vertex gets (x + 0.5, y + 0.5),
  // under -z (x + 0.5, 0.5 - y).
  MeshCall call;
  call.vertices = {1,    2,     0,   // A: in the triangle and in a second-list run
                   0.5f, -1,    0,   // B: in a first-list run and in the triangle
                   0,    3,     0,   // C: in the triangle, and twice in one second-list run
                   0,    0.25f, 0,   // D: in both run lists
                   7,    7,     0};  // E: in no set
  call.normals = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, -3, 0, 0, 1};
  call.firstIndices = {3, 9};  // B, D: -z
  call.firstLengths = {2};
  call.triangles = {0, 3, 6};         // A, B, C: +z
  call.secondIndices = {0, 9, 6, 6};  // A, D: -z; C, C: +z
  call.secondLengths = {2, 2};
  const std::vector<float> out = call.Run(CountingOperator());
  EXPECT_TRUE(SameTriple(&out[0], 1.5f, -1.5f)) << "A keeps the second-list run's result";
  EXPECT_TRUE(SameTriple(&out[3], 1.0f, -0.5f)) << "B keeps the triangle's result over the first list's";
  EXPECT_TRUE(SameTriple(&out[6], 0.5f, 3.5f)) << "C named twice in one set";
  EXPECT_TRUE(SameTriple(&out[9], 0.5f, 0.25f)) << "D";
  for (size_t p = 12; p < 15; ++p)
    EXPECT_TRUE(Untouched(out, p)) << "E, float " << p;
}

TEST(MeshFaceSets, ZeroLengthRunsAndEmptyLists)
{
  // Vertices 0-2 face +z, 3-4 face -z. Runs of lengths 0, 3, 0, 2, 0: an empty run writes nothing
  // and the next run starts at the same entry, so the runs are exactly {0, 1, 2} and {3, 4}. The
  // index arrays hold exactly the five entries.
  MeshCall call;
  call.vertices = {0, 0, 0, 1, 0, 0, 0, 1, 0, 2, 1, 0, 1, 2, 0};
  call.normals = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, -1, 0, 0, -1};
  const std::vector<int> entries = {0, 3, 6, 9, 12};
  const std::vector<int> lengths = {0, 3, 0, 2, 0};
  const std::vector<Pair> expected = {{0.5f, 0.5f}, {1.5f, 0.5f}, {0.5f, 1.5f}, {2.5f, -0.5f}, {1.5f, -1.5f}};

  MeshCall first = call;
  first.firstIndices = entries;
  first.firstLengths = lengths;
  EXPECT_TRUE(SamePairs(first.Run(CountingOperator()), expected)) << "first list";
  MeshCall second = call;
  second.secondIndices = entries;
  second.secondLengths = lengths;
  EXPECT_TRUE(SamePairs(second.Run(CountingOperator()), expected)) << "second list";

  // Counts of 0 or less skip their list without reading its arrays (null here), and a count below
  // the array's size maps only that many sets.
  struct Case
  {
    const char* what;
    int nbTriangles, nbFirstRuns, nbSecondRuns;
  } skipped[] = {
    {"all counts 0", 0, 0, 0},
    {"negative counts", -1, -2, -2147483647 - 1},
  };
  for (const Case& c : skipped)
  {
    MeshCall none = call;
    none.nbTriangles = c.nbTriangles;
    none.nbFirstRuns = c.nbFirstRuns;
    none.nbSecondRuns = c.nbSecondRuns;
    const std::vector<float> out = none.Run(CountingOperator());
    for (size_t p = 0; p < out.size(); ++p)
      EXPECT_TRUE(Untouched(out, p)) << c.what << ", float " << p;
  }
  MeshCall onlyEmptyRuns = call;
  onlyEmptyRuns.firstIndices = entries;
  onlyEmptyRuns.firstLengths = {0, 0, 0};
  const std::vector<float> out = onlyEmptyRuns.Run(CountingOperator());
  for (size_t p = 0; p < out.size(); ++p)
    EXPECT_TRUE(Untouched(out, p)) << "runs of length 0 only, float " << p;

  MeshCall oneOfTwo = call;
  oneOfTwo.triangles = {0, 3, 6, 9, 12, 0};
  oneOfTwo.nbTriangles = 1;
  const std::vector<float> partial = oneOfTwo.Run(CountingOperator());
  EXPECT_TRUE(SamePairs(partial, kAlongPlusZ));
  for (size_t p = 9; p < 15; ++p)
    EXPECT_TRUE(Untouched(partial, p)) << "second triangle not counted, float " << p;
}

namespace
{
// Overrides the 15-parameter form and records what it receives.
class RecordingOperator : public XelRmaMappingOperator
{
public:
  RecordingOperator() = default;
  ~RecordingOperator() override = default;
  using XelRmaMappingOperator::ComputeTextureCoordinates;

  struct Arguments
  {
    const float* vertices;
    int nbVertices;
    const float* normals;
    int nbNormals;
    const int* triangles;
    int nbTriangles;
    const int* firstIndices;
    int nbFirstRuns;
    const int* firstLengths;
    const int* secondIndices;
    int nbSecondRuns;
    const int* secondLengths;
    const float* uvs;
    int nbUVs;
    float* textureCoords;
  };
  mutable std::vector<Arguments> calls;

  void ComputeTextureCoordinates(const float* vertices, int nbVertices, const float* normals, int nbNormals,
                                 const int* triangleIndices, int nbTriangles, const int* firstRunIndices,
                                 int nbFirstRuns, const int* firstRunLengths, const int* secondRunIndices,
                                 int nbSecondRuns, const int* secondRunLengths, const float* uvs, int nbUVs,
                                 float* textureCoords) const override
  {
    calls.push_back(Arguments{vertices, nbVertices, normals, nbNormals, triangleIndices, nbTriangles, firstRunIndices,
                              nbFirstRuns, firstRunLengths, secondRunIndices, nbSecondRuns, secondRunLengths, uvs,
                              nbUVs, textureCoords});
  }
};
}  // namespace

TEST(MeshFaceSets, ContextFormCallsTheFifteenParameterFormVirtually)
{
  // Distinct storage for every pointer and distinct values for every count, so that a swapped or
  // dropped argument shows.
  const float vertices[3] = {}, normals[3] = {}, uvs[2] = {};
  const int triangles[3] = {}, firstIndices[1] = {}, firstLengths[1] = {}, secondIndices[1] = {}, secondLengths[1] = {};
  float out[3] = {kUntouched, kUntouched, kUntouched};
  RecordingOperator recorder;
  const XelMappingOperator& asBase = recorder;
  asBase.ComputeTextureCoordinates(vertices, 11, normals, 12, triangles, 13, firstIndices, 14, firstLengths,
                                   secondIndices, 15, secondLengths, uvs, 16, out, &recorder);
  ASSERT_EQ(recorder.calls.size(), 1u);
  const RecordingOperator::Arguments& a = recorder.calls[0];
  EXPECT_EQ(a.vertices, vertices);
  EXPECT_EQ(a.nbVertices, 11);
  EXPECT_EQ(a.normals, normals);
  EXPECT_EQ(a.nbNormals, 12);
  EXPECT_EQ(a.triangles, triangles);
  EXPECT_EQ(a.nbTriangles, 13);
  EXPECT_EQ(a.firstIndices, firstIndices);
  EXPECT_EQ(a.nbFirstRuns, 14);
  EXPECT_EQ(a.firstLengths, firstLengths);
  EXPECT_EQ(a.secondIndices, secondIndices);
  EXPECT_EQ(a.nbSecondRuns, 15);
  EXPECT_EQ(a.secondLengths, secondLengths);
  EXPECT_EQ(a.uvs, uvs);
  EXPECT_EQ(a.nbUVs, 16);
  EXPECT_EQ(a.textureCoords, out);
  EXPECT_TRUE(Bits(out[0]) == Bits(kUntouched)) << "the override alone decides what is written";

  // A plain operator: the context form maps as the 15-parameter form, whatever the context.
  CountingOperator op;
  const MeshCall call = UnitTriangle(Repeated(0, 0, 1, 3));
  std::vector<float> viaContext(9, kUntouched);
  static_cast<const XelMappingOperator&>(op).ComputeTextureCoordinates(call.vertices.data(), 3, call.normals.data(), 3,
                                                                       call.triangles.data(), 1, nullptr, 0, nullptr,
                                                                       nullptr, 0, nullptr, nullptr, 0,
                                                                       viaContext.data(), &op);
  EXPECT_TRUE(SamePairs(viaContext, kAlongPlusZ));
}

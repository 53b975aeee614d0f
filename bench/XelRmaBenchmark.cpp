// Throughput of the operator's two paths over a sweep of mesh sizes, beside two baselines measured
// in the same run: memcpy of the same bytes (12 read and 12 written per vertex) and a plain loop
// writing (x + 0.5, y + 0.5, 0). Every case checks its result once after timing, so a broken path
// cannot look fast.
//
// Output: Google Benchmark's own console report, then one table (case, N, vertices/s, ratio to the
// memcpy baseline of the same N); with --benchmark_repetitions, the best rate of each case. With --table=csv the table is printed as comma-separated values
// instead, for bench/run to merge the runs of two builds.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "XelRmaBits.h"
#include "XelRmaMappingOperator.h"
#include "XelRmaMesh.h"
#include "XelRmaPreparedCall.h"

namespace
{
// ---- the mesh -------------------------------------------------------------------------------

// A torus cut into small triangles that share no vertex (the soup a host passes when every corner
// has its own texture coordinates): vertex 3k + c is corner c of triangle k, with the torus's unit
// normal at that corner and the torus parameters as its UV pair. Fully deterministic.
struct Mesh
{
  int count = 0;
  std::vector<float> vertices, normals, uvs;
  std::vector<int> triangleEntries;  // 3 float positions (3 * vertex) per triangle
  std::vector<int> runEntries;       // 4 float positions per quad run
  std::vector<int> runLengths;
};

Mesh BuildMesh(int count)
{
  Mesh mesh;
  mesh.count = count;
  mesh.vertices.resize(3 * static_cast<size_t>(count));
  mesh.normals.resize(3 * static_cast<size_t>(count));
  mesh.uvs.resize(2 * static_cast<size_t>(count));
  const double major = 3.0, minor = 1.25, twoPi = 6.283185307179586;
  const int columns = std::max(1, static_cast<int>(std::sqrt(count / 3.0)));
  const double cornerU[3] = {0.0, 0.6, 0.0}, cornerV[3] = {0.0, 0.0, 0.6};
  for (int i = 0; i < count; ++i)
  {
    const int triangle = i / 3, corner = i % 3;
    const double u = (triangle % columns + cornerU[corner]) / columns;
    const double v = (triangle / columns + cornerV[corner]) / std::max(1, count / 3 / columns + 1);
    const double cu = std::cos(twoPi * u), su = std::sin(twoPi * u);
    const double cv = std::cos(twoPi * v), sv = std::sin(twoPi * v);
    const double ring = major + minor * cv;
    mesh.vertices[3 * i] = static_cast<float>(ring * cu + 0.125);
    mesh.vertices[3 * i + 1] = static_cast<float>(ring * su - 0.25);
    mesh.vertices[3 * i + 2] = static_cast<float>(minor * sv + 0.5);
    mesh.normals[3 * i] = static_cast<float>(cv * cu);
    mesh.normals[3 * i + 1] = static_cast<float>(cv * su);
    mesh.normals[3 * i + 2] = static_cast<float>(sv);
    mesh.uvs[2 * i] = static_cast<float>(u);
    mesh.uvs[2 * i + 1] = static_cast<float>(v);
  }
  for (int k = 0; 3 * k + 2 < count; ++k)
    for (int c = 0; c < 3; ++c)
      mesh.triangleEntries.push_back(3 * (3 * k + c));
  for (int k = 0; 4 * k + 3 < count; ++k)
  {
    for (int c = 0; c < 4; ++c)
      mesh.runEntries.push_back(3 * (4 * k + c));
    mesh.runLengths.push_back(4);
  }
  return mesh;
}

const Mesh& SharedMesh(int count)
{
  static std::map<int, Mesh> meshes;
  auto found = meshes.find(count);
  if (found == meshes.end())
    found = meshes.emplace(count, BuildMesh(count)).first;
  return found->second;
}

// ---- operators --------------------------------------------------------------------------------

// Objects are released, not deleted.
struct OperatorHandle
{
  XelRmaMappingOperator* op;
  explicit OperatorHandle(XelMappingType type) : op(new XelRmaMappingOperator(type)) {}
  ~OperatorHandle() { op->Release(); }
  OperatorHandle(const OperatorHandle&) = delete;
  OperatorHandle& operator=(const OperatorHandle&) = delete;
};

// A mapping transformation that rotates, scales and moves: every coefficient of the products is
// non-trivial.
XelMathTransformation SomePlacement()
{
  const double c = 0.8, s = 0.6;
  const XelMath3x3Matrix linear(2.0 * c, -2.0 * s, 0.0, 2.0 * s, 2.0 * c, 0.25, 0.0, -0.5, 1.5);
  return XelMathTransformation(linear, XelMathVector(0.75, -1.5, 0.25));
}

// The texture placement: the default one, or flips, a rotation, scales and translations.
void SetTexturePlacement(XelRmaMappingOperator& op, bool placed)
{
  if (!placed)
    return;
  op.SetFlipS(1);
  op.SetRotation(0.3f);
  op.SetScaleS(2.0f);
  op.SetScaleT(0.75f);
  op.SetTranslationS(0.25f);
  op.SetTranslationT(-1.0f);
}

struct VertexCase
{
  const char* name;
  XelMappingType type;
  bool useNormal;
};

const VertexCase vertexCases[] = {
  {"planar", PlanarMapping, false},
  {"planar+normal", PlanarMapping, true},
  {"spherical", SphericalMapping, false},
  {"cylindrical", CylindricalMapping, false},
  {"cubic", CubicMapping, false},
  {"normal-projection", NormalProjectionMapping, false},
  {"adaptive", AdaptiveMapping, false},
  {"signed-planar", SignedPlanarMapping, false},
  {"explicit-uv", ExplicitUVMapping, false},
  {"open-cylindrical", OpenCylindricalMapping, false},
};

using xelrma_bits::Bits;
using xelrma_bits::Same;

// The check after timing. Types whose vertices do not depend on each other must give every sampled
// vertex the bits of a call for that vertex alone (which runs the path's remainder loop, not its
// block loop); the projections and the signed planar type depend on the whole call, so for them
// every triple must be a finite pair and +0. Returns an empty string when the output passes.
std::string CheckVertexOutput(const XelRmaMappingOperator& op, const VertexCase& c, const Mesh& mesh,
                              const std::vector<float>& out)
{
  for (int i = 0; i < mesh.count; ++i)
    if (Bits(out[3 * i + 2]) != 0u || !std::isfinite(out[3 * i]) || !std::isfinite(out[3 * i + 1]))
      return "vertex " + std::to_string(i) + " has no finite (s, t, +0) triple";
  const bool independent = c.type != NormalProjectionMapping && c.type != AdaptiveMapping;
  if (!independent)
    return {};
  for (int i = 0; i < mesh.count; i += std::max(1, mesh.count / 251))
  {
    float alone[3];
    // The signed planar type is mirrored by the first normal of the call: keep normal 0.
    const float* normal = c.type == SignedPlanarMapping ? mesh.normals.data() : &mesh.normals[3 * i];
    op.ComputeTextureCoordinates(&mesh.vertices[3 * i], 1, normal, 1, &mesh.uvs[2 * i], 1, alone);
    if (!Same(alone[0], out[3 * i]) || !Same(alone[1], out[3 * i + 1]))
      return "vertex " + std::to_string(i) + " differs from the same vertex mapped alone";
  }
  return {};
}

void SetRates(benchmark::State& state, long long vertices)
{
  state.counters["vertices"] = benchmark::Counter(static_cast<double>(vertices) * state.iterations(),
                                                  benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * vertices * 24);
}

// ---- the cases --------------------------------------------------------------------------------

void MemcpyBaseline(benchmark::State& state)
{
  const Mesh& mesh = SharedMesh(static_cast<int>(state.range(0)));
  std::vector<float> out(mesh.vertices.size());
  for (auto _ : state)
  {
    std::memcpy(out.data(), mesh.vertices.data(), mesh.vertices.size() * sizeof(float));
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  if (std::memcmp(out.data(), mesh.vertices.data(), out.size() * sizeof(float)) != 0)
    state.SkipWithError("the copy differs from its source");
  SetRates(state, mesh.count);
}

void PlainLoopBaseline(benchmark::State& state)
{
  const Mesh& mesh = SharedMesh(static_cast<int>(state.range(0)));
  std::vector<float> out(mesh.vertices.size());
  const float* v = mesh.vertices.data();
  for (auto _ : state)
  {
    float* o = out.data();
    for (int i = 0; i < mesh.count; ++i)
    {
      o[3 * i] = v[3 * i] + 0.5f;
      o[3 * i + 1] = v[3 * i + 1] + 0.5f;
      o[3 * i + 2] = 0.0f;
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  for (int i = 0; i < mesh.count; ++i)
    if (!Same(out[3 * i], v[3 * i] + 0.5f) || !Same(out[3 * i + 1], v[3 * i + 1] + 0.5f) || Bits(out[3 * i + 2]) != 0u)
    {
      state.SkipWithError("the plain loop wrote a wrong triple");
      break;
    }
  SetRates(state, mesh.count);
}

void VertexPath(benchmark::State& state, VertexCase c, bool placed)
{
  const Mesh& mesh = SharedMesh(static_cast<int>(state.range(0)));
  OperatorHandle handle(c.type);
  XelRmaMappingOperator& op = *handle.op;
  op.SetMatrix(SomePlacement());
  op.SetUseNormal(c.useNormal ? 1 : 0);
  if (c.type == AdaptiveMapping)
    op.SetAdaptiveCoeff(8);
  SetTexturePlacement(op, placed);
  std::vector<float> out(mesh.vertices.size(), std::nanf(""));
  for (auto _ : state)
  {
    op.ComputeTextureCoordinates(mesh.vertices.data(), mesh.count, mesh.normals.data(), mesh.count, mesh.uvs.data(),
                                 mesh.count, out.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  const std::string fault = CheckVertexOutput(op, c, mesh, out);
  if (!fault.empty())
    state.SkipWithError(fault.c_str());
  SetRates(state, mesh.count);
}

// The mesh path: every vertex named by exactly one triangle (or one quad run), so that its rate is
// comparable with the vertex-array path's.
void MeshPath(benchmark::State& state, bool runs)
{
  const Mesh& mesh = SharedMesh(static_cast<int>(state.range(0)));
  OperatorHandle handle(PlanarMapping);
  XelRmaMappingOperator& op = *handle.op;
  op.SetMatrix(SomePlacement());
  SetTexturePlacement(op, true);
  std::vector<float> out(mesh.vertices.size(), std::nanf(""));
  const int nbTriangles = runs ? 0 : static_cast<int>(mesh.triangleEntries.size() / 3);
  const int nbRuns = runs ? static_cast<int>(mesh.runLengths.size()) : 0;
  const long long named = runs ? static_cast<long long>(mesh.runEntries.size()) : 3LL * nbTriangles;
  for (auto _ : state)
  {
    op.ComputeTextureCoordinates(mesh.vertices.data(), mesh.count, mesh.normals.data(), mesh.count,
                                 mesh.triangleEntries.data(), nbTriangles, mesh.runEntries.data(), nbRuns,
                                 mesh.runLengths.data(), nullptr, 0, nullptr, nullptr, 0, out.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  // Every named vertex is written with a finite pair; the rest keep the NaN they were given.
  for (long long i = 0; i < mesh.count; ++i)
  {
    const bool written = i < named;
    if (written != (std::isfinite(out[3 * i]) && std::isfinite(out[3 * i + 1]) && Bits(out[3 * i + 2]) == 0u))
    {
      state.SkipWithError("a vertex was written that no set names, or a named vertex was not");
      break;
    }
  }
  SetRates(state, named);
}

// Runs body(first, count) over [0, total) split into `threads` contiguous ranges of (nearly) equal
// size, one per thread (this one among them), as xelmap and the Python module split a call. Small
// chunks taken in turn by the threads scale worse on a memory-bound call: on the family-26 machine of
// bench/README.md, cubic at 10^7 vertices gave 1.1-1.35x on two threads with chunks of 65 536
// vertices against 1.9-2.0x with one range per thread.
template <typename Body>
void OnThreads(int threads, long long total, Body body)
{
  const long long range = (total + threads - 1) / threads;
  std::vector<std::thread> pool;
  for (long long first = range; first < total; first += range)
    pool.emplace_back([&body, first, range, total] { body(first, std::min(range, total - first)); });
  body(0, std::min(range, total));
  for (std::thread& thread : pool)
    thread.join();
}

// The same threads as a task runner for a prepared call's preparation: one contiguous range of
// the tasks per thread.
class ThreadTasks : public XelRmaTaskRunner
{
public:
  explicit ThreadTasks(int threads) : _Threads(threads) {}
  void Run(int count, void (*task)(void*, int), void* context) const override
  {
    OnThreads(_Threads, count, [task, context](long long first, long long n) {
      for (long long i = first; i < first + n; ++i)
        task(context, static_cast<int>(i));
    });
  }

private:
  int _Threads;
};

// memcpy of the same bytes split over `threads` threads: the memory system's ceiling for the
// threaded cases.
void ThreadedMemcpy(benchmark::State& state, int threads)
{
  const Mesh& mesh = SharedMesh(static_cast<int>(state.range(0)));
  std::vector<float> out(mesh.vertices.size());
  for (auto _ : state)
  {
    OnThreads(threads, mesh.count, [&](long long first, long long count) {
      std::memcpy(out.data() + 3 * first, mesh.vertices.data() + 3 * first, 3 * sizeof(float) * count);
    });
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  if (std::memcmp(out.data(), mesh.vertices.data(), out.size() * sizeof(float)) != 0)
    state.SkipWithError("the copy differs from its source");
  SetRates(state, mesh.count);
}

// The traffic of the types that read a normal per vertex, without their arithmetic: 24 bytes read
// (the position and the normal) and 12 written per vertex, their sum, split over `threads` threads.
// The ceiling of cylindrical, cubic and the other normal-reading cases on threads.
void ThreadedTwoArrays(benchmark::State& state, int threads)
{
  const Mesh& mesh = SharedMesh(static_cast<int>(state.range(0)));
  std::vector<float> out(mesh.vertices.size());
  const float* const vertices = mesh.vertices.data();
  const float* const normals = mesh.normals.data();
  float* const sums = out.data();
  for (auto _ : state)
  {
    OnThreads(threads, mesh.count, [=](long long first, long long count) {
      for (long long i = 3 * first; i < 3 * (first + count); ++i)
        sums[i] = vertices[i] + normals[i];
    });
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  for (std::size_t i = 0; i < out.size(); ++i)
    if (out[i] != mesh.vertices[i] + mesh.normals[i])
    {
      state.SkipWithError("a sum differs");
      break;
    }
  SetRates(state, mesh.count);
}

// A prepared vertex-array call mapped by one range per thread on `threads` threads; every iteration prepares
// the call again (the average normal's serial sum of types 4 and 5 included) and maps all of it.
void PreparedVertexPath(benchmark::State& state, VertexCase c, int threads)
{
  const Mesh& mesh = SharedMesh(static_cast<int>(state.range(0)));
  OperatorHandle handle(c.type);
  XelRmaMappingOperator& op = *handle.op;
  op.SetMatrix(SomePlacement());
  if (c.type == AdaptiveMapping)
    op.SetAdaptiveCoeff(8);
  SetTexturePlacement(op, true);
  std::vector<float> out(mesh.vertices.size(), std::nanf(""));
  for (auto _ : state)
  {
    // On one thread the serial sum; on more, its chunks on the same threads.
    const XelRmaPreparedCall call = threads == 1
                                      ? XelRmaPreparedCall(op, mesh.vertices.data(), mesh.count, mesh.normals.data(),
                                                           mesh.count, mesh.uvs.data(), mesh.count, out.data())
                                      : XelRmaPreparedCall(op, mesh.vertices.data(), mesh.count, mesh.normals.data(),
                                                           mesh.count, mesh.uvs.data(), mesh.count, out.data(),
                                                           ThreadTasks(threads));
    OnThreads(threads, call.Count(), [&call](long long first, long long count) {
      call.Map(static_cast<int>(first), static_cast<int>(count));
    });
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  // The threads' result is the single call's, bit for bit.
  std::vector<float> single(out.size());
  op.ComputeTextureCoordinates(mesh.vertices.data(), mesh.count, mesh.normals.data(), mesh.count, mesh.uvs.data(),
                               mesh.count, single.data());
  if (std::memcmp(single.data(), out.data(), out.size() * sizeof(float)) != 0)
    state.SkipWithError("the ranges on threads differ from the single call");
  SetRates(state, mesh.count);
}

// A prepared mesh call (every vertex named by one triangle) mapped by one range of triangles per
// thread on `threads` threads; every iteration prepares the call again, its last-writer table included.
void PreparedMeshPath(benchmark::State& state, int threads)
{
  const Mesh& mesh = SharedMesh(static_cast<int>(state.range(0)));
  OperatorHandle handle(PlanarMapping);
  XelRmaMappingOperator& op = *handle.op;
  op.SetMatrix(SomePlacement());
  SetTexturePlacement(op, true);
  std::vector<float> out(mesh.vertices.size(), std::nanf(""));
  const int nbTriangles = static_cast<int>(mesh.triangleEntries.size() / 3);
  for (auto _ : state)
  {
    const XelRmaPreparedMeshCall call(op, mesh.vertices.data(), mesh.count, mesh.normals.data(), mesh.count,
                                      mesh.triangleEntries.data(), nbTriangles, nullptr, 0, nullptr, nullptr, 0,
                                      nullptr, out.data());
    if (!call.Splittable())
    {
      state.SkipWithError("the benchmark's mesh call does not split");
      break;
    }
    OnThreads(threads, call.Count(), [&call](long long first, long long count) { call.Map(first, count); });
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  std::vector<float> single(out.size(), std::nanf(""));
  op.ComputeTextureCoordinates(mesh.vertices.data(), mesh.count, mesh.normals.data(), mesh.count,
                               mesh.triangleEntries.data(), nbTriangles, nullptr, 0, nullptr, nullptr, 0, nullptr,
                               nullptr, 0, single.data());
  if (std::memcmp(single.data(), out.data(), out.size() * sizeof(float)) != 0)
    state.SkipWithError("the ranges on threads differ from the single call");
  SetRates(state, 3LL * nbTriangles);
}

// Table upkeep: an adaptive operator rebuilds its 2*E*E sectors on every new mapping
// transformation. The rate counts sectors.
void TableUpkeep(benchmark::State& state)
{
  const int coefficient = static_cast<int>(state.range(0));
  OperatorHandle handle(AdaptiveMapping);
  XelRmaMappingOperator& op = *handle.op;
  op.SetAdaptiveCoeff(coefficient);
  const XelMathTransformation placement = SomePlacement();
  for (auto _ : state)
  {
    op.SetMatrix(placement);
    benchmark::ClobberMemory();
  }
  // The rebuilt table must give every sector a frame: an adaptive call along a sector's direction
  // maps a vertex to finite values.
  const float vertex[3] = {1.0f, 2.0f, 3.0f}, normal[3] = {0.0f, 0.6f, 0.8f};
  float out[3];
  op.ComputeTextureCoordinates(vertex, 1, normal, 1, nullptr, 0, out);
  if (!std::isfinite(out[0]) || !std::isfinite(out[1]))
    state.SkipWithError("the rebuilt table maps to a non-finite pair");
  const long long sectors = 2LL * coefficient * coefficient;
  state.counters["vertices"] = benchmark::Counter(static_cast<double>(sectors) * state.iterations(),
                                                  benchmark::Counter::kIsRate);
}

// ---- the table ------------------------------------------------------------------------------

// Collects every run and prints the table after the console report (or alone, as CSV).
class TableReporter : public benchmark::ConsoleReporter
{
public:
  explicit TableReporter(bool csv) : _Csv(csv) {}

  bool ReportContext(const Context& context) override
  {
    return _Csv ? true : benchmark::ConsoleReporter::ReportContext(context);
  }

  void ReportRuns(const std::vector<Run>& runs) override
  {
    if (!_Csv)
      benchmark::ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs)
    {
      if (run.run_type != Run::RT_Iteration)
        continue;
      std::string name = run.benchmark_name();
      const std::string realTime = "/real_time";  // the threaded cases time the wall clock
      if (name.size() > realTime.size() && name.compare(name.size() - realTime.size(), realTime.size(), realTime) == 0)
        name.erase(name.size() - realTime.size());
      const size_t slash = name.rfind('/');
      Row row;
      row.name = name.substr(0, slash);
      row.n = std::stoll(name.substr(slash + 1));
      const auto found = run.counters.find("vertices");
      row.rate = found == run.counters.end() ? 0.0 : found->second.value;
      row.failed = run.error_occurred;
      // Repetitions of a case keep their best rate: on a shared machine the slower runs measure the
      // other load, not the code.
      const auto same = std::find_if(_Rows.begin(), _Rows.end(),
                                     [&row](const Row& r) { return r.name == row.name && r.n == row.n; });
      if (same == _Rows.end())
        _Rows.push_back(row);
      else
      {
        same->rate = std::max(same->rate, row.rate);
        same->failed = same->failed || row.failed;
      }
    }
  }

  void Finalize() override
  {
    std::map<long long, double> memcpyRate;
    for (const Row& row : _Rows)
      if (row.name == "baseline/memcpy")
        memcpyRate[row.n] = row.rate;
    FILE* out = stdout;
    if (_Csv)
      std::fprintf(out, "case,N,vertices_per_s,ratio_to_memcpy\n");
    else
      std::fprintf(out, "\n%-36s %9s %16s %10s\n", "case", "N", "vertices/s", "/memcpy");
    for (const Row& row : _Rows)
    {
      const bool comparable = row.name.rfind("table/", 0) != 0 && memcpyRate.count(row.n) && memcpyRate[row.n] > 0.0;
      const double ratio = comparable ? row.rate / memcpyRate[row.n] : 0.0;
      if (_Csv)
        std::fprintf(out, "%s,%lld,%.6g,%s\n", row.name.c_str(), row.n, row.failed ? 0.0 : row.rate,
                     comparable ? std::to_string(ratio).c_str() : "");
      else if (row.failed)
        std::fprintf(out, "%-36s %9lld %16s %10s\n", row.name.c_str(), row.n, "FAILED", "");
      else if (comparable)
        std::fprintf(out, "%-36s %9lld %16.4g %10.3f\n", row.name.c_str(), row.n, row.rate, ratio);
      else
        std::fprintf(out, "%-36s %9lld %16.4g %10s\n", row.name.c_str(), row.n, row.rate, "-");
    }
    std::fflush(out);
  }

private:
  struct Row
  {
    std::string name;
    long long n = 0;
    double rate = 0.0;
    bool failed = false;
  };
  bool _Csv;
  std::vector<Row> _Rows;
};

void Sizes(benchmark::internal::Benchmark* b)
{
  b->Arg(10000)->Arg(100000)->Arg(1000000);
  b->Unit(benchmark::kMicrosecond);
}

// The prepared call on 1, 2, 4, 8 threads and on every core, at 10^7 vertices.
void RegisterThreads()
{
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  std::vector<int> counts = {1, 2, 4, 8};
  if (cores != 8 && cores > 1)
    counts.push_back(cores);
  const VertexCase threaded[] = {{"spherical", SphericalMapping, false},
                                 {"cylindrical", CylindricalMapping, false},
                                 {"cubic", CubicMapping, false},
                                 {"planar", PlanarMapping, false},
                                 {"normal-projection", NormalProjectionMapping, false},
                                 {"adaptive", AdaptiveMapping, false}};
  for (const int threads : counts)
    benchmark::RegisterBenchmark(("baseline/memcpy/t" + std::to_string(threads)).c_str(), ThreadedMemcpy, threads)
      ->Arg(10000000)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  for (const int threads : counts)
    benchmark::RegisterBenchmark(("baseline/two-arrays/t" + std::to_string(threads)).c_str(), ThreadedTwoArrays,
                                 threads)
      ->Arg(10000000)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  // 3 * 10^6 vertices: 10^6 triangles.
  for (const int threads : counts)
    benchmark::RegisterBenchmark(("prepared/mesh-triangles/t" + std::to_string(threads)).c_str(), PreparedMeshPath,
                                 threads)
      ->Arg(3000000)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  for (const VertexCase& c : threaded)
    for (const int threads : counts)
    {
      const std::string name = std::string("prepared/") + c.name + "/placed/t" + std::to_string(threads);
      benchmark::RegisterBenchmark(name.c_str(), PreparedVertexPath, c, threads)
        ->Arg(10000000)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    }
}

// ---- the mesh library -------------------------------------------------------------------------
// MapMeshes on a welded smooth torus of side x side vertices (closed: every vertex in six
// triangles), with its normals: what the browser previewer re-maps on every parameter change.

const xelrma::MeshArrays& SharedTorus(int side)
{
  static std::map<int, xelrma::MeshArrays> tori;
  auto found = tori.find(side);
  if (found != tori.end())
    return found->second;
  xelrma::MeshArrays mesh;
  const double twoPi = 6.283185307179586;
  for (int i = 0; i < side; ++i)
    for (int j = 0; j < side; ++j)
    {
      const double u = twoPi * i / side, v = twoPi * j / side;
      const double ring = 1.0 + 0.375 * std::cos(v);
      mesh.positions.insert(mesh.positions.end(),
                            {static_cast<float>(ring * std::cos(u)), static_cast<float>(ring * std::sin(u)),
                             static_cast<float>(0.375 * std::sin(v))});
      mesh.normals.insert(mesh.normals.end(),
                          {static_cast<float>(std::cos(v) * std::cos(u)), static_cast<float>(std::cos(v) * std::sin(u)),
                           static_cast<float>(std::sin(v))});
    }
  const auto at = [side](int i, int j) { return static_cast<std::uint32_t>((i % side) * side + j % side); };
  for (int i = 0; i < side; ++i)
    for (int j = 0; j < side; ++j)
      mesh.triangles.insert(mesh.triangles.end(),
                            {at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j), at(i + 1, j + 1), at(i, j + 1)});
  return tori.emplace(side, std::move(mesh)).first->second;
}

struct MeshLibraryCase
{
  const char* name;
  XelMappingType type;
  std::optional<xelrma::SideChoice> sides;
  std::optional<xelrma::FitMode> fit;
  bool perFace = false, flat = false;
  std::optional<int> minIsland = std::nullopt;
};

const MeshLibraryCase meshLibraryCases[] = {
  {"cubic-defaults", CubicMapping, std::nullopt, std::nullopt},
  {"cubic-face-fit-off", CubicMapping, std::nullopt, xelrma::FitMode::Off},
  // The defaults with the speckles left as chosen: what joining them costs.
  {"cubic-islands-kept", CubicMapping, std::nullopt, std::nullopt, false, false, 0},
  {"cubic-vertex-fit-off", CubicMapping, xelrma::SideChoice::Vertex, xelrma::FitMode::Off},
  {"cubic-vertex-defaults", CubicMapping, xelrma::SideChoice::Vertex, std::nullopt},
  {"spherical-defaults", SphericalMapping, std::nullopt, std::nullopt},
  {"spherical-fit-off", SphericalMapping, std::nullopt, xelrma::FitMode::Off},
  {"per-face", CubicMapping, std::nullopt, std::nullopt, true, false},
  {"cubic-flat", CubicMapping, std::nullopt, std::nullopt, false, true},
  {"spherical-flat", SphericalMapping, std::nullopt, std::nullopt, false, true},
};

xelrma::MeshMapSettings SettingsOf(const MeshLibraryCase& c, int threads)
{
  xelrma::MeshMapSettings settings;
  settings.type = c.type;
  settings.sides = c.sides;
  settings.fit = c.fit;
  settings.perFace = c.perFace;
  settings.flat = c.flat;
  settings.threads = threads;
  if (c.minIsland)
    settings.minIsland = *c.minIsland;
  return settings;
}

// state.range(0): the torus's side; state.range(1): threads (0: the library's automatic count).
void MeshLibrary(benchmark::State& state, MeshLibraryCase c)
{
  const xelrma::MeshArrays& mesh = SharedTorus(static_cast<int>(state.range(0)));
  const xelrma::MeshMapSettings settings = SettingsOf(c, static_cast<int>(state.range(1)));
  const std::vector<xelrma::MeshInput> inputs{mesh.View("torus")};
  std::size_t written = 0;
  for (auto _ : state)
  {
    const xelrma::MeshMapResult result = xelrma::MapMeshes(inputs, settings);
    written = result.meshes[0].sourceVertex.size();
    benchmark::DoNotOptimize(result.meshes[0].textureCoords.data());
  }
  if (written < mesh.VertexCount())
    state.SkipWithError("MapMeshes lost vertices");
  state.counters["out-vertices"] = static_cast<double>(written);
  SetRates(state, static_cast<long long>(mesh.VertexCount()));
  state.SetLabel(std::to_string(mesh.VertexCount()) + " vertices");
}

// The same cases through one MeshMapper, alternating scale-s between 1 and 2: the browser
// previewer's change of a texture setting, with the meshes prepared once.
void MeshMapperChange(benchmark::State& state, MeshLibraryCase c)
{
  const xelrma::MeshArrays& mesh = SharedTorus(static_cast<int>(state.range(0)));
  xelrma::MeshMapSettings settings = SettingsOf(c, static_cast<int>(state.range(1)));
  xelrma::MeshMapper mapper({mesh.View("torus")});
  mapper.Map(settings);
  std::size_t written = 0, change = 0;
  for (auto _ : state)
  {
    settings.scaleS = ++change % 2 == 1 ? 2.0 : 1.0;
    const xelrma::MeshMapResult result = mapper.Map(settings);
    written = result.meshes[0].sourceVertex.size();
    benchmark::DoNotOptimize(result.meshes[0].textureCoords.data());
  }
  if (written < mesh.VertexCount())
    state.SkipWithError("MeshMapper lost vertices");
  SetRates(state, static_cast<long long>(mesh.VertexCount()));
  state.SetLabel(std::to_string(mesh.VertexCount()) + " vertices");
}

void RegisterAll()
{
  benchmark::AddCustomContext("instruction set", XelRmaInstructionSet());
  Sizes(benchmark::RegisterBenchmark("baseline/memcpy", MemcpyBaseline)->Arg(3000000)->Arg(10000000));
  Sizes(benchmark::RegisterBenchmark("baseline/plain-loop", PlainLoopBaseline));
  for (const VertexCase& c : vertexCases)
    for (const bool placed : {false, true})
    {
      const std::string name = std::string("vertex/") + c.name + (placed ? "/placed" : "/default");
      Sizes(benchmark::RegisterBenchmark(name.c_str(), VertexPath, c, placed));
    }
  // 3 * 10^6 vertices: 10^6 triangles.
  Sizes(benchmark::RegisterBenchmark("mesh/triangles", MeshPath, false)->Arg(3000000));
  Sizes(benchmark::RegisterBenchmark("mesh/quad-runs", MeshPath, true));
  benchmark::RegisterBenchmark("table/sectors", TableUpkeep)->Arg(8)->Arg(64)->Unit(benchmark::kMicrosecond);
  RegisterThreads();
  // 317 * 317 = 100 489 vertices, 200 978 triangles.
  for (const MeshLibraryCase& c : meshLibraryCases)
  {
    benchmark::RegisterBenchmark((std::string("mesh-library/") + c.name).c_str(), MeshLibrary, c)
      ->Args({317, 1})
      ->Args({317, 0})
      ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("mesh-mapper-change/") + c.name).c_str(), MeshMapperChange, c)
      ->Args({317, 1})
      ->Unit(benchmark::kMillisecond);
  }
}
}  // namespace

int main(int argc, char** argv)
{
  bool csv = false;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i)
  {
    if (std::strcmp(argv[i], "--table=csv") == 0)
      csv = true;
    else
      args.push_back(argv[i]);
  }
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data()))
    return 1;
  RegisterAll();
  TableReporter reporter(csv);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

// The vertex-array call on several threads: one prepared call, its ranges mapped side by side.

#include <algorithm>
#include <thread>
#include <vector>

#include "XelRmaMappingOperator.h"
#include "XelRmaMesh.h"
#include "XelRmaPreparedCall.h"

namespace xelrma
{
int ThreadsForCall(int threads, std::size_t count)
{
  if (threads > 0)
    return threads;
  if (count < kThreadedCallSize)
    return 1;
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

void MapVertexArray(const XelRmaMappingOperator& mapping, const float* vertices, int nbVertices, const float* normals,
                    int nbNormals, const float* uvs, int nbUVs, float* textureCoords, int threads)
{
  if (nbVertices <= 0)
    return;
  // Below this many vertices per thread, a thread costs more than it maps.
  constexpr int kVerticesPerThread = 16384;
  const int wanted = std::min(ThreadsForCall(threads, static_cast<std::size_t>(nbVertices)),
                              (nbVertices + kVerticesPerThread - 1) / kVerticesPerThread);
  if (wanted <= 1)
  {
    mapping.ComputeTextureCoordinates(vertices, nbVertices, normals, nbNormals, uvs, nbUVs, textureCoords);
    return;
  }
  const XelRmaPreparedCall call(mapping, vertices, nbVertices, normals, nbNormals, uvs, nbUVs, textureCoords);
  if (!call.Splittable())
  {
    call.Map();
    return;
  }
  // The calling thread maps the first range while the others map the rest.
  const int chunk = (nbVertices + wanted - 1) / wanted;
  std::vector<std::thread> workers;
  workers.reserve(static_cast<std::size_t>(wanted - 1));
  for (int first = chunk; first < nbVertices; first += chunk)
    workers.emplace_back([&call, first, chunk, nbVertices] { call.Map(first, std::min(chunk, nbVertices - first)); });
  call.Map(0, std::min(chunk, nbVertices));
  for (std::thread& worker : workers)
    worker.join();
}
}  // namespace xelrma

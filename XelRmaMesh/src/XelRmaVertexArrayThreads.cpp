// The vertex-array call on several threads: one prepared call, its ranges mapped side by side.

#include <algorithm>
#include <thread>

#include "XelRmaFanOut.h"
#include "XelRmaMappingOperator.h"
#include "XelRmaMesh.h"
#include "XelRmaPreparedCall.h"

namespace xelrma
{

// A positive request is returned unchanged, whatever the size of the call; zero or a negative
// value leaves the choice to the vertex count and the machine.
int ThreadsForCall(int threads, std::size_t count)
{
  if (threads > 0)
    return threads;
  if (count < kThreadedCallSize)
    return 1;
  // hardware_concurrency may return 0 when the count is unknown, hence the floor of one.
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

void MapVertexArray(const XelRmaMappingOperator& mapping, const float* vertices, int nbVertices, const float* normals,
                    int nbNormals, const float* uvs, int nbUVs, float* textureCoords, int threads)
{
  // Leaving here also keeps a negative count from turning into a huge size_t in the cast below.
  if (nbVertices <= 0)
    return;
  // Below this many vertices per thread, a thread costs more than it maps.
  constexpr int kVerticesPerThread = 16384;
  // The cap rounds up and binds explicit requests too: 40000 vertices allow 3 threads, even if 8
  // were asked for.
  const int wanted = std::min(ThreadsForCall(threads, static_cast<std::size_t>(nbVertices)),
                              (nbVertices + kVerticesPerThread - 1) / kVerticesPerThread);
  if (wanted <= 1)
  {
    mapping.ComputeTextureCoordinates(vertices, nbVertices, normals, nbNormals, uvs, nbUVs, textureCoords);
    return;
  }
  const XelRmaPreparedCall call(mapping, vertices, nbVertices, normals, nbNormals, uvs, nbUVs, textureCoords,
                                FanOutTasks(wanted));
  if (!call.Splittable())
  {
    call.Map();
    return;
  }
  // Rounded up so that the chunks cover every vertex: 40000 over 3 gives 13334, and the last
  // chunk, starting at 26668, holds the remaining 13332.
  const int chunk = (nbVertices + wanted - 1) / wanted;
  FanOut(static_cast<std::size_t>((nbVertices + chunk - 1) / chunk), static_cast<std::size_t>(wanted),
         [&call, chunk, nbVertices](std::size_t k) {
           const int first = static_cast<int>(k) * chunk;
           call.Map(first, std::min(chunk, nbVertices - first));
         });
}
}  // namespace xelrma

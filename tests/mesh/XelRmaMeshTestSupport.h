// Fixtures and checkers of the mesh-core tests: small meshes, a well-formedness check of every
// result, and an operator built from the parameters a run prints.
#pragma once

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "XelRmaMappingOperator.h"
#include "XelRmaMappingTypes.h"
#include "XelRmaMesh.h"
#include "XelRmaTestSupport.h"

namespace xelrma_test
{

// A torus around z welded everywhere (no duplicated seam vertices): `ring` x `tube` quads as two
// triangles each, smooth normals computed from the triangles.
inline xelrma::MeshArrays WeldedTorus(int ring, int tube)
{
  xelrma::MeshArrays mesh;
  const double turn = 2.0 * std::acos(-1.0);
  for (int i = 0; i < ring; ++i)
    for (int j = 0; j < tube; ++j)
    {
      const double u = turn * i / ring, v = turn * j / tube;
      const double r = 1.0 + 0.4 * std::cos(v);
      mesh.positions.push_back(static_cast<float>(r * std::cos(u)));
      mesh.positions.push_back(static_cast<float>(r * std::sin(u)));
      mesh.positions.push_back(static_cast<float>(0.4 * std::sin(v)));
    }
  for (int i = 0; i < ring; ++i)
    for (int j = 0; j < tube; ++j)
    {
      const std::uint32_t a = i * tube + j, b = ((i + 1) % ring) * tube + j,
                          c = ((i + 1) % ring) * tube + (j + 1) % tube, d = i * tube + (j + 1) % tube;
      mesh.triangles.insert(mesh.triangles.end(), {a, b, c, a, c, d});
    }
  mesh.normals = xelrma::ComputeSmoothNormals(mesh.positions.data(), mesh.VertexCount(), mesh.triangles.data(),
                                              mesh.TriangleCount());
  return mesh;
}

// A UV sphere of radius 2 about (0.5, -0.25, 1), poles on z, welded across the negative x axis.
inline xelrma::MeshArrays UVSphere(int slices, int stacks)
{
  xelrma::MeshArrays mesh;
  const double pi = std::acos(-1.0);
  for (int j = 0; j <= stacks; ++j)
    for (int i = 0; i < slices; ++i)
    {
      const double u = 2.0 * pi * (i + 0.5) / slices - pi, v = pi * j / stacks - pi / 2;
      mesh.positions.push_back(static_cast<float>(0.5 + 2.0 * std::cos(v) * std::cos(u)));
      mesh.positions.push_back(static_cast<float>(-0.25 + 2.0 * std::cos(v) * std::sin(u)));
      mesh.positions.push_back(static_cast<float>(1.0 + 2.0 * std::sin(v)));
    }
  for (int j = 0; j < stacks; ++j)
    for (int i = 0; i < slices; ++i)
    {
      const std::uint32_t a = j * slices + i, b = j * slices + (i + 1) % slices,
                          c = (j + 1) * slices + (i + 1) % slices, d = (j + 1) * slices + i;
      mesh.triangles.insert(mesh.triangles.end(), {a, b, c, a, c, d});
    }
  return mesh;
}

// Every output vertex names an input vertex and is used; triangles keep their count; every array
// has its length.
inline void ExpectWellFormed(const xelrma::MappedMesh& out, const xelrma::MeshInput& in)
{
  ASSERT_EQ(out.triangles.size(), 3 * in.triangleCount);
  ASSERT_EQ(out.textureCoords.size(), 2 * out.VertexCount());
  ASSERT_EQ(out.normals.size(), 3 * out.VertexCount());
  std::vector<bool> used(out.VertexCount(), false);
  for (std::size_t k = 0; k < out.triangles.size(); ++k)
  {
    ASSERT_LT(out.triangles[k], out.VertexCount());
    used[out.triangles[k]] = true;
    // A corner copies the vertex its input triangle names.
    ASSERT_EQ(out.sourceVertex[out.triangles[k]], in.triangles[k]);
  }
  for (std::size_t v = 0; v < used.size(); ++v)
    ASSERT_TRUE(used[v]) << "output vertex " << v << " is unused";
}

// The operator configured from what MeshMapParameters::Describe printed, read back from the text
// alone. The caller releases it.
inline XelRmaMappingOperator* OperatorFromDescription(const std::string& line, bool& perFace)
{
  auto* mapping = new XelRmaMappingOperator();
  std::stringstream fields(line);
  std::string field;
  XelMathTransformation placement;
  int adaptive = 0;
  while (std::getline(fields, field, ';'))
  {
    std::istringstream words(field);
    std::string key;
    words >> key;
    std::string value;
    std::getline(words >> std::ws, value);
    const float f = std::strtof(value.c_str(), nullptr);
    if (key == "type")
    {
      XelMappingType type = CubicMapping;
      EXPECT_TRUE(xelrma::MappingTypeFromName(value.c_str(), type)) << value;
      mapping->SetType(type);
      perFace = false;
    }
    else if (key == "per-face")
      perFace = true;
    else if (key == "positions")
      ;  // the projection of the positions: the caller hands the operator projected ones (WrapPositions)
    else if (key == "placement")
    {
      std::istringstream numbers(value);
      double m[12];
      for (double& n : m)
      {
        std::string word;
        numbers >> word;
        n = std::strtod(word.c_str(), nullptr);
      }
      placement = XelMathTransformation(XelMath3x3Matrix(m[0], m[1], m[2], m[4], m[5], m[6], m[8], m[9], m[10]),
                                        XelMathVector(m[3], m[7], m[11]));
    }
    else if (key == "flip-s")
      mapping->SetFlipS(f != 0.0f);
    else if (key == "flip-t")
      mapping->SetFlipT(f != 0.0f);
    else if (key == "scale-s")
      mapping->SetScaleS(f);
    else if (key == "scale-t")
      mapping->SetScaleT(f);
    else if (key == "translate-s")
      mapping->SetTranslationS(f);
    else if (key == "translate-t")
      mapping->SetTranslationT(f);
    else if (key == "rotation")
      mapping->SetRotation(f);
    else if (key == "size")
      mapping->SetSize(f);
    else if (key == "adaptive-coeff")
      adaptive = std::atoi(value.c_str());
    else if (key == "use-normal")
      mapping->SetUseNormal(f != 0.0f);
    else
      ADD_FAILURE() << "unknown field '" << key << "' in " << line;
  }
  mapping->SetMatrix(placement);
  mapping->SetAdaptiveCoeff(adaptive);
  return mapping;
}

// MapMeshes on one mesh, its result checked well formed.
inline xelrma::MeshMapResult MapOne(const xelrma::MeshArrays& mesh, const xelrma::MeshMapSettings& settings,
                                    const std::string& name = "fixture")
{
  const xelrma::MeshInput input = mesh.View(name);
  xelrma::MeshMapResult result = xelrma::MapMeshes({input}, settings);
  EXPECT_EQ(result.meshes.size(), 1u);
  ExpectWellFormed(result.meshes[0], input);
  return result;
}

// Maps every listed position with a fresh operator built from the printed parameters.
inline std::vector<float> OperatorResult(const std::string& description, const std::vector<float>& positions,
                                         const std::vector<float>& normals)
{
  bool perFace = false;
  XelRmaMappingOperator* mapping = OperatorFromDescription(description, perFace);
  const int n = static_cast<int>(positions.size() / 3);
  std::vector<float> st(3 * n);
  mapping->ComputeTextureCoordinates(positions.data(), n, normals.data(), n, nullptr, 0, st.data());
  mapping->Release();
  return st;
}
}  // namespace xelrma_test

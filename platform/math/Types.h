#pragma once
// Vector, matrix and colour types with the original conventions: matrices are row-major with
// row vectors (p' = p * M, the leftmost matrix applies first), translation in row 3.
#include <glm/glm.hpp>

namespace math {

using Vector2 = glm::vec2;
using Vector3 = glm::vec3;
using Vector4 = glm::vec4;

/// A 4x4 float matrix laid out as m[row][column]; p' = p * M.
struct Matrix {
    float m[4][4];

    float& operator()(int row, int col) { return m[row][col]; }
    float operator()(int row, int col) const { return m[row][col]; }
    const float* data() const { return &m[0][0]; }
    float* data() { return &m[0][0]; }
};

/// A quaternion (x, y, z, w) with w the scalar part.
struct Quaternion {
    float x = 0, y = 0, z = 0, w = 1;
};

/// A colour of four floats, 1.0 full intensity.
struct Color {
    float r = 0, g = 0, b = 0, a = 0;
};

/// A viewport in pixels of the render target and its depth range.
struct Viewport {
    float x = 0, y = 0, width = 0, height = 0, minZ = 0, maxZ = 1;
};

} // namespace math

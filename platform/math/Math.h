#pragma once
// Matrix, vector, quaternion and colour functions with the original conventions: row vectors
// (p' = p * M, so A * B applies A first), left-handed views and projections, clip depth 0..1.
// Rotations by a positive angle turn +y towards +z about X, +z towards +x about Y and +x
// towards +y about Z (so RotationZ(pi/2) maps +y to -x).
//
// Memory layout: Matrix::m[row][col] with row vectors is the same sequence of 16 floats as a
// glm::mat4 (columns) of the column-vector form, so ToGlm/FromGlm are plain copies and GLSL's
// M * v computes the original mul(v, M).
#include "platform/math/Types.h"

#include <cstddef>
#include <cstdint>
#include <glm/mat4x4.hpp>
#include <optional>

namespace math {

inline constexpr float kPi = 3.141592654f;

// ---- matrices ------------------------------------------------------------------------------

Matrix MatrixIdentity();
Matrix MatrixMultiply(const Matrix& a, const Matrix& b); ///< a applies first: p * a * b
Matrix operator*(const Matrix& a, const Matrix& b);
Matrix& operator*=(Matrix& a, const Matrix& b);
bool operator==(const Matrix& a, const Matrix& b);
float MatrixDeterminant(const Matrix& m);
/// The inverse, or nothing when the matrix is singular (zero or non-finite determinant).
/// `determinant` (optional) receives the determinant in both cases.
std::optional<Matrix> MatrixInverse(const Matrix& m, float* determinant = nullptr);
Matrix MatrixTranspose(const Matrix& m);
Matrix MatrixScaling(float sx, float sy, float sz);
Matrix MatrixTranslation(float x, float y, float z);
Matrix MatrixRotationX(float angle); ///< radians
Matrix MatrixRotationY(float angle);
Matrix MatrixRotationZ(float angle);
/// Rotation about an axis through the origin (normalised here; a zero axis gives identity).
Matrix MatrixRotationAxis(const Vector3& axis, float angle);
Matrix MatrixRotationQuaternion(const Quaternion& q);
/// Roll about Z first, then pitch about X, then yaw about Y.
Matrix MatrixRotationYawPitchRoll(float yaw, float pitch, float roll);
/// View matrix of a camera at `eye` looking at `at`; +z points from eye to target.
Matrix MatrixLookAtLH(const Vector3& eye, const Vector3& at, const Vector3& up);
/// Perspective projection; fovY in radians, aspect = width / height, depth zn..zf -> 0..1.
Matrix MatrixPerspectiveFovLH(float fovY, float aspect, float zn, float zf);
/// Orthographic projection of a w x h box centred on the view axis, depth zn..zf -> 0..1.
Matrix MatrixOrthoLH(float w, float h, float zn, float zf);
Matrix MatrixOrthoOffCenterLH(float l, float r, float b, float t, float zn, float zf);
/// Perspective projection of the near-plane window l..r x b..t at depth zn, depth zn..zf -> 0..1.
Matrix MatrixPerspectiveOffCenterLH(float l, float r, float b, float t, float zn, float zf);
/// Splits scale * rotation * translation; false when a scale is zero.
bool MatrixDecompose(Vector3* scale, Quaternion* rotation, Vector3* translation, const Matrix& m);

glm::mat4 ToGlm(const Matrix& m); ///< the column-vector form: ToGlm(M) * v == v * M
Matrix FromGlm(const glm::mat4& g);

// ---- vectors -------------------------------------------------------------------------------

float Vec2Dot(const Vector2& a, const Vector2& b);
float Vec2Length(const Vector2& v);
Vector2 Vec2Normalize(const Vector2& v); ///< zero stays zero
Vector2 Vec2Lerp(const Vector2& a, const Vector2& b, float t);

float Vec3Dot(const Vector3& a, const Vector3& b);
Vector3 Vec3Cross(const Vector3& a, const Vector3& b);
float Vec3Length(const Vector3& v);
float Vec3LengthSq(const Vector3& v);
Vector3 Vec3Normalize(const Vector3& v); ///< zero stays zero
Vector3 Vec3Lerp(const Vector3& a, const Vector3& b, float t);
Vector3 Vec3Minimize(const Vector3& a, const Vector3& b);
Vector3 Vec3Maximize(const Vector3& a, const Vector3& b);
/// (v, 1) * M, without a divide.
Vector4 Vec3Transform(const Vector3& v, const Matrix& m);
/// (v, 1) * M divided by its w.
Vector3 Vec3TransformCoord(const Vector3& v, const Matrix& m);
/// (v, 0) * M: directions, no translation.
Vector3 Vec3TransformNormal(const Vector3& v, const Matrix& m);
/// Object space to viewport pixels (x right, y down) and viewport depth.
Vector3 Vec3Project(const Vector3& v, const Viewport& viewport, const Matrix& proj,
                    const Matrix& view, const Matrix& world);
/// Viewport pixels and depth back to object space (a picking ray's points at depth 0 and 1).
Vector3 Vec3Unproject(const Vector3& v, const Viewport& viewport, const Matrix& proj,
                      const Matrix& view, const Matrix& world);

float Vec4Dot(const Vector4& a, const Vector4& b);
float Vec4Length(const Vector4& v);
Vector4 Vec4Normalize(const Vector4& v); ///< zero stays zero
Vector4 Vec4Lerp(const Vector4& a, const Vector4& b, float t);
Vector4 Vec4Transform(const Vector4& v, const Matrix& m);

// ---- quaternions ---------------------------------------------------------------------------

Quaternion QuaternionIdentity();
/// The rotation q1 followed by q2 (the Hamilton product q2 q1), matching
/// MatrixRotationQuaternion(q1) * MatrixRotationQuaternion(q2).
Quaternion QuaternionMultiply(const Quaternion& q1, const Quaternion& q2);
float QuaternionDot(const Quaternion& a, const Quaternion& b);
float QuaternionLength(const Quaternion& q);
Quaternion QuaternionNormalize(const Quaternion& q); ///< zero stays zero
Quaternion QuaternionConjugate(const Quaternion& q);
Quaternion QuaternionInverse(const Quaternion& q); ///< zero stays zero
/// The same rotation as MatrixRotationAxis(axis, angle).
Quaternion QuaternionRotationAxis(const Vector3& axis, float angle);
/// The rotation part of a matrix (rows assumed orthonormal).
Quaternion QuaternionRotationMatrix(const Matrix& m);
/// Spherical interpolation along the shorter arc; t = 0 gives q1, t = 1 gives q2 (or -q2).
Quaternion QuaternionSlerp(const Quaternion& q1, const Quaternion& q2, float t);

// ---- colours -------------------------------------------------------------------------------

/// 32-bit colour 0xAARRGGBB from components 0..255 (each masked to 8 bits).
constexpr std::uint32_t ColorARGB(std::uint32_t a, std::uint32_t r, std::uint32_t g,
                                  std::uint32_t b) {
    return ((a & 0xFFu) << 24) | ((r & 0xFFu) << 16) | ((g & 0xFFu) << 8) | (b & 0xFFu);
}
constexpr std::uint32_t ColorXRGB(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    return ColorARGB(0xFF, r, g, b);
}
/// 0xAARRGGBB to floats 0..1.
Color ColorFromARGB(std::uint32_t argb);
/// Floats to 0xAARRGGBB: each clamped to 0..1 and rounded to the nearest of 0..255.
std::uint32_t ColorToARGB(const Color& c);
Color ColorLerp(const Color& a, const Color& b, float t);

// ---- half floats ---------------------------------------------------------------------------

/// IEEE binary16 bits. Conversion rounds to nearest even; values beyond the range become
/// infinities, tiny values become denormals or zero, NaN stays NaN (quiet, payload kept where
/// it fits).
using Float16 = std::uint16_t;
Float16 Float32To16(float f);
float Float16To32(Float16 h);
void Float32To16Array(Float16* out, const float* in, std::size_t n);
void Float16To32Array(float* out, const Float16* in, std::size_t n);

} // namespace math

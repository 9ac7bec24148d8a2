/*
 * Implements the matrix, vector, quaternion and colour arithmetic as free functions that keep no
 * state, so calls need no order. Builders lay out their sixteen values through Rows, and
 * transforms multiply a row vector from the left, so a product reads left to right in the order it
 * applies. Inverses and determinants share one cofactor routine that works in double and narrows
 * to float at the end. The higher functions are chains of these: projecting multiplies world, view
 * and projection, and unprojecting inverts that same product. Degenerate input mostly yields a
 * zero value, identity or an empty result.
 */
#include "platform/math/Math.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace math {

namespace {

// Arguments run in reading order, so the last four are the translation row. The copy relies on
// Matrix::m being 16 contiguous floats in row order.
Matrix Rows(float a00, float a01, float a02, float a03, float a10, float a11, float a12, float a13,
            float a20, float a21, float a22, float a23, float a30, float a31, float a32,
            float a33) {
    Matrix r;
    const float v[16] = {a00, a01, a02, a03, a10, a11, a12, a13,
                         a20, a21, a22, a23, a30, a31, a32, a33};
    std::memcpy(r.m, v, sizeof v);
    return r;
}

// The 3x3 minors and cofactors of a 4x4 matrix, in double to keep inverses of badly scaled
// matrices accurate.
double Cofactor(const Matrix& m, int row, int col) {
    double sub[3][3];
    // rr and cc are write positions that advance past kept entries and stand still on skipped
    // ones: leaving out row 1 packs rows 0, 2, 3 into 0, 1, 2.
    for (int r = 0, rr = 0; r < 4; ++r) {
        if (r == row) {
            continue;
        }
        for (int c = 0, cc = 0; c < 4; ++c) {
            if (c == col) {
                continue;
            }
            sub[rr][cc++] = m.m[r][c];
        }
        ++rr;
    }
    const double minor = sub[0][0] * (sub[1][1] * sub[2][2] - sub[1][2] * sub[2][1]) -
                         sub[0][1] * (sub[1][0] * sub[2][2] - sub[1][2] * sub[2][0]) +
                         sub[0][2] * (sub[1][0] * sub[2][1] - sub[1][1] * sub[2][0]);
    return ((row + col) % 2 == 0) ? minor : -minor;
}

// Laplace expansion along row 0. The result stays double so that MatrixInverse can test and divide
// by it before any narrowing.
double Determinant(const Matrix& m) {
    double det = 0;
    for (int c = 0; c < 4; ++c) {
        det += m.m[0][c] * Cofactor(m, 0, c);
    }
    return det;
}

} // namespace

// ---- matrices ------------------------------------------------------------------------------

Matrix MatrixIdentity() { return Rows(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1); }

Matrix MatrixMultiply(const Matrix& a, const Matrix& b) {
    // Built in a separate matrix because operator*= assigns the result over one of the operands;
    // writing in place would feed new elements into later sums.
    Matrix r;
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            r.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j] +
                        a.m[i][3] * b.m[3][j];
        }
    }
    return r;
}

Matrix operator*(const Matrix& a, const Matrix& b) { return MatrixMultiply(a, b); }

Matrix& operator*=(Matrix& a, const Matrix& b) {
    a = MatrixMultiply(a, b);
    return a;
}

// Exact comparison without tolerance: +0 equals -0, and a matrix holding a NaN is unequal even to
// itself.
bool operator==(const Matrix& a, const Matrix& b) {
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            if (a.m[i][j] != b.m[i][j]) {
                return false;
            }
        }
    }
    return true;
}

float MatrixDeterminant(const Matrix& m) { return static_cast<float>(Determinant(m)); }

std::optional<Matrix> MatrixInverse(const Matrix& m, float* determinant) {
    const double det = Determinant(m);
    if (determinant) {
        *determinant = static_cast<float>(det);
    }
    // Tests the double, not the narrowed float. A uniform scale of 1e-20 has determinant 1e-60,
    // which is 0 as a float, yet its inverse with scale 1e20 is still returned.
    if (det == 0 || !std::isfinite(det)) {
        return std::nullopt;
    }
    Matrix r;
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            // The inverse is the adjugate (transposed cofactors) over the determinant.
            r.m[j][i] = static_cast<float>(Cofactor(m, i, j) / det);
            // A finite, nonzero determinant does not guarantee elements that fit a float: a scale
            // of 1e-39 would need 1e39. The caller then gets nothing, though *determinant has
            // already been written.
            if (!std::isfinite(r.m[j][i])) {
                return std::nullopt;
            }
        }
    }
    return r;
}

Matrix MatrixTranspose(const Matrix& m) {
    Matrix r;
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            r.m[i][j] = m.m[j][i];
        }
    }
    return r;
}

Matrix MatrixScaling(float sx, float sy, float sz) {
    return Rows(sx, 0, 0, 0, 0, sy, 0, 0, 0, 0, sz, 0, 0, 0, 0, 1);
}

Matrix MatrixTranslation(float x, float y, float z) {
    return Rows(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1);
}

Matrix MatrixRotationX(float angle) {
    const float c = std::cos(angle), s = std::sin(angle);
    // With row vectors each row is the image of an axis: row 1 = (0, c, s) is where +y goes, so a
    // quarter turn takes it to +z.
    return Rows(1, 0, 0, 0, 0, c, s, 0, 0, -s, c, 0, 0, 0, 0, 1);
}

Matrix MatrixRotationY(float angle) {
    const float c = std::cos(angle), s = std::sin(angle);
    // The minus sign sits above the diagonal here, unlike X and Z, because the turn runs from +z
    // to +x: row 2 = (s, 0, c) is the image of +z.
    return Rows(c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, 0, 0, 0, 1);
}

Matrix MatrixRotationZ(float angle) {
    const float c = std::cos(angle), s = std::sin(angle);
    return Rows(c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
}

Matrix MatrixRotationAxis(const Vector3& axis, float angle) {
    const Vector3 n = Vec3Normalize(axis);
    // The exact comparison works because Vec3Normalize returns a true zero vector when the length
    // is not positive; a NaN axis takes the same path.
    if (n == Vector3(0.0f)) {
        return MatrixIdentity();
    }
    // Rodrigues' formula, transposed for row vectors.
    const float c = std::cos(angle), s = std::sin(angle), t = 1 - c;
    const float x = n.x, y = n.y, z = n.z;
    // Check with n = (0, 0, 1): the first row becomes (c, s, 0), the same as in MatrixRotationZ.
    return Rows(t * x * x + c, t * x * y + s * z, t * x * z - s * y, 0, //
                t * x * y - s * z, t * y * y + c, t * y * z + s * x, 0, //
                t * x * z + s * y, t * y * z - s * x, t * z * z + c, 0, //
                0, 0, 0, 1);
}

// Expects a unit quaternion; other lengths do not give a pure rotation, except that zero gives
// identity. Every term is a product of two components, so q and -q give the same matrix.
Matrix MatrixRotationQuaternion(const Quaternion& q) {
    const float x = q.x, y = q.y, z = q.z, w = q.w;
    return Rows(1 - 2 * (y * y + z * z), 2 * (x * y + z * w), 2 * (x * z - y * w), 0, //
                2 * (x * y - z * w), 1 - 2 * (x * x + z * z), 2 * (y * z + x * w), 0, //
                2 * (x * z + y * w), 2 * (y * z - x * w), 1 - 2 * (x * x + y * y), 0, //
                0, 0, 0, 1);
}

Matrix MatrixRotationYawPitchRoll(float yaw, float pitch, float roll) {
    return MatrixRotationZ(roll) * MatrixRotationX(pitch) * MatrixRotationY(yaw);
}

Matrix MatrixLookAtLH(const Vector3& eye, const Vector3& at, const Vector3& up) {
    // eye and at must differ, and up must not be parallel to the view direction, or the axes
    // collapse. Looking along +z with up = +y gives xAxis = (1, 0, 0). yAxis needs no normalising,
    // being the cross product of two perpendicular unit vectors.
    const Vector3 zAxis = Vec3Normalize(at - eye);
    const Vector3 xAxis = Vec3Normalize(Vec3Cross(up, zAxis));
    const Vector3 yAxis = Vec3Cross(zAxis, xAxis);
    // The camera axes stand in columns, which transposes and so inverts the camera's rotation. The
    // last row then moves eye to the origin.
    return Rows(xAxis.x, yAxis.x, zAxis.x, 0, //
                xAxis.y, yAxis.y, zAxis.y, 0, //
                xAxis.z, yAxis.z, zAxis.z, 0, //
                -Vec3Dot(xAxis, eye), -Vec3Dot(yAxis, eye), -Vec3Dot(zAxis, eye), 1);
}

Matrix MatrixPerspectiveFovLH(float fovY, float aspect, float zn, float zf) {
    const float yScale = 1.0f / std::tan(fovY * 0.5f);
    const float xScale = yScale / aspect;
    // The 1 in row 2 copies view z into w. With zn = 1 and zf = 101, q is 1.01: z = 1 gives 1.01 -
    // 1.01 = 0, and z = 101 gives 101 / 101 = 1. zn and zf must differ.
    const float q = zf / (zf - zn);
    return Rows(xScale, 0, 0, 0, 0, yScale, 0, 0, 0, 0, q, 1, 0, 0, -zn * q, 0);
}

Matrix MatrixOrthoLH(float w, float h, float zn, float zf) {
    return Rows(2 / w, 0, 0, 0, 0, 2 / h, 0, 0, 0, 0, 1 / (zf - zn), 0, 0, 0, zn / (zn - zf), 1);
}

Matrix MatrixOrthoOffCenterLH(float l, float r, float b, float t, float zn, float zf) {
    // Maps l to -1 and r to +1, likewise b and t. Passing b = 600, t = 0 is valid and puts y = 0
    // at the top (+1) and y = 600 at the bottom (-1).
    return Rows(2 / (r - l), 0, 0, 0,   //
                0, 2 / (t - b), 0, 0,   //
                0, 0, 1 / (zf - zn), 0, //
                (l + r) / (l - r), (t + b) / (b - t), zn / (zn - zf), 1);
}

Matrix MatrixPerspectiveOffCenterLH(float l, float r, float b, float t, float zn, float zf) {
    // The window's offset sits in row 2, not in the translation row, so it is multiplied by z and
    // becomes constant again after the divide by w = z.
    return Rows(2 * zn / (r - l), 0, 0, 0,            //
                0, 2 * zn / (t - b), 0, 0,            //
                (l + r) / (l - r), (t + b) / (b - t), zf / (zf - zn), 1, //
                0, 0, zn * zf / (zn - zf), 0);
}

bool MatrixDecompose(Vector3* scale, Quaternion* rotation, Vector3* translation, const Matrix& m) {
    Vector3 rows[3];
    Vector3 s;
    for (int i = 0; i < 3; ++i) {
        rows[i] = Vector3(m.m[i][0], m.m[i][1], m.m[i][2]);
        // Each row is a rotation row times its scale, so its length is the scale's magnitude.
        s[i] = Vec3Length(rows[i]);
    }
    if (translation) {
        *translation = Vector3(m.m[3][0], m.m[3][1], m.m[3][2]);
    }
    // By now *translation may already be written; scale and rotation stay untouched on failure.
    if (s.x == 0 || s.y == 0 || s.z == 0) {
        return false;
    }
    // A mirroring matrix keeps a proper rotation by giving the x scale the sign.
    if (Vec3Dot(Vec3Cross(rows[0], rows[1]), rows[2]) < 0) {
        // Must precede the division below, which then flips row 0 too and leaves a proper
        // rotation. The sign always lands on x: diag(2, -3, 4) comes back as scale (-2, 3, 4) with
        // a half turn about Z.
        s.x = -s.x;
    }
    if (scale) {
        *scale = s;
    }
    if (rotation) {
        Matrix r = MatrixIdentity();
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                r.m[i][j] = rows[i][j] / s[i];
            }
        }
        *rotation = QuaternionRotationMatrix(r);
    }
    return true;
}

glm::mat4 ToGlm(const Matrix& m) {
    glm::mat4 g;
    // The raw copy is valid only while both types are exactly 16 floats.
    static_assert(sizeof(g) == sizeof(m.m));
    std::memcpy(&g[0][0], m.m, sizeof m.m);
    return g;
}

Matrix FromGlm(const glm::mat4& g) {
    Matrix m;
    std::memcpy(m.m, &g[0][0], sizeof m.m);
    return m;
}

// ---- vectors -------------------------------------------------------------------------------

float Vec2Dot(const Vector2& a, const Vector2& b) { return a.x * b.x + a.y * b.y; }

float Vec2Length(const Vector2& v) { return std::sqrt(Vec2Dot(v, v)); }

Vector2 Vec2Normalize(const Vector2& v) {
    const float len = Vec2Length(v);
    return len > 0 ? v / len : Vector2(0.0f);
}

// t is not clamped in the Lerp functions, so values outside 0..1 extrapolate.
Vector2 Vec2Lerp(const Vector2& a, const Vector2& b, float t) { return a + t * (b - a); }

float Vec3Dot(const Vector3& a, const Vector3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

Vector3 Vec3Cross(const Vector3& a, const Vector3& b) {
    return Vector3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

float Vec3Length(const Vector3& v) { return std::sqrt(Vec3Dot(v, v)); }

float Vec3LengthSq(const Vector3& v) { return Vec3Dot(v, v); }

Vector3 Vec3Normalize(const Vector3& v) {
    const float len = Vec3Length(v);
    // A NaN length fails the test and gives zero. So do components near 1e-30, whose squares
    // underflow to 0 in float.
    return len > 0 ? v / len : Vector3(0.0f);
}

Vector3 Vec3Lerp(const Vector3& a, const Vector3& b, float t) { return a + t * (b - a); }

Vector3 Vec3Minimize(const Vector3& a, const Vector3& b) {
    // std::min and std::max return their first argument when the comparison fails, so a NaN in a
    // is kept while one in b is dropped.
    return Vector3(std::min(a.x, b.x), std::min(a.y, b.y), std::min(a.z, b.z));
}

Vector3 Vec3Maximize(const Vector3& a, const Vector3& b) {
    return Vector3(std::max(a.x, b.x), std::max(a.y, b.y), std::max(a.z, b.z));
}

Vector4 Vec3Transform(const Vector3& v, const Matrix& m) {
    return Vec4Transform(Vector4(v, 1.0f), m);
}

Vector3 Vec3TransformCoord(const Vector3& v, const Matrix& m) {
    const Vector4 r = Vec3Transform(v, m);
    // w is not tested, so the point must not lie where w is 0, such as the eye plane of a
    // perspective matrix.
    return Vector3(r) / r.w;
}

Vector3 Vec3TransformNormal(const Vector3& v, const Matrix& m) {
    return Vector3(Vec4Transform(Vector4(v, 0.0f), m));
}

Vector3 Vec3Project(const Vector3& v, const Viewport& viewport, const Matrix& proj,
                    const Matrix& view, const Matrix& world) {
    const Vector3 c = Vec3TransformCoord(v, world * view * proj);
    // Clip x and y run -1..1 with y up, pixels run with y down, hence 1 - c.y. In an 800 x 600
    // viewport at the origin, clip (0, 0) lands on (400, 300) and c.y = 1 on row 0.
    return Vector3(viewport.x + (1 + c.x) * 0.5f * viewport.width,
                   viewport.y + (1 - c.y) * 0.5f * viewport.height,
                   viewport.minZ + c.z * (viewport.maxZ - viewport.minZ));
}

Vector3 Vec3Unproject(const Vector3& v, const Viewport& viewport, const Matrix& proj,
                      const Matrix& view, const Matrix& world) {
    // Must be the same product, in the same order, as in Vec3Project. A singular product returns
    // the origin, which a caller cannot tell from a real result.
    const std::optional<Matrix> inverse = MatrixInverse(world * view * proj);
    if (!inverse) {
        return Vector3(0.0f);
    }
    // Undoes the viewport mapping: x = 400 of 800 gives 2 * 400 / 800 - 1 = 0. Width, height and
    // the depth range must be nonzero.
    const Vector3 c(2 * (v.x - viewport.x) / viewport.width - 1,
                    1 - 2 * (v.y - viewport.y) / viewport.height,
                    (v.z - viewport.minZ) / (viewport.maxZ - viewport.minZ));
    return Vec3TransformCoord(c, *inverse);
}

float Vec4Dot(const Vector4& a, const Vector4& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
}

float Vec4Length(const Vector4& v) { return std::sqrt(Vec4Dot(v, v)); }

Vector4 Vec4Normalize(const Vector4& v) {
    const float len = Vec4Length(v);
    return len > 0 ? v / len : Vector4(0.0f);
}

Vector4 Vec4Lerp(const Vector4& a, const Vector4& b, float t) { return a + t * (b - a); }

Vector4 Vec4Transform(const Vector4& v, const Matrix& m) {
    Vector4 r;
    for (int j = 0; j < 4; ++j) {
        // Component j is the dot product of v with column j, which is what makes v a row vector.
        r[j] = v.x * m.m[0][j] + v.y * m.m[1][j] + v.z * m.m[2][j] + v.w * m.m[3][j];
    }
    return r;
}

// ---- quaternions ---------------------------------------------------------------------------

Quaternion QuaternionIdentity() { return Quaternion{0, 0, 0, 1}; }

Quaternion QuaternionMultiply(const Quaternion& q1, const Quaternion& q2) {
    // Hamilton product a b with a = q2, b = q1.
    const Quaternion& a = q2;
    const Quaternion& b = q1;
    // Two quarter turns about Z, each with z = w = 0.7071, give z = 0.5 + 0.5 = 1 and w = 0.5 -
    // 0.5 = 0, a half turn.
    return Quaternion{a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
                      a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
                      a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w,
                      a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

float QuaternionDot(const Quaternion& a, const Quaternion& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
}

float QuaternionLength(const Quaternion& q) { return std::sqrt(QuaternionDot(q, q)); }

Quaternion QuaternionNormalize(const Quaternion& q) {
    const float len = QuaternionLength(q);
    // Written as a negated test so that a NaN length also ends up here.
    if (!(len > 0)) {
        return Quaternion{0, 0, 0, 0};
    }
    return Quaternion{q.x / len, q.y / len, q.z / len, q.w / len};
}

Quaternion QuaternionConjugate(const Quaternion& q) { return Quaternion{-q.x, -q.y, -q.z, q.w}; }

Quaternion QuaternionInverse(const Quaternion& q) {
    const float n = QuaternionDot(q, q);
    if (!(n > 0)) {
        return Quaternion{0, 0, 0, 0};
    }
    // The conjugate over the squared length; for a unit quaternion this equals
    // QuaternionConjugate.
    return Quaternion{-q.x / n, -q.y / n, -q.z / n, q.w / n};
}

Quaternion QuaternionRotationAxis(const Vector3& axis, float angle) {
    const Vector3 n = Vec3Normalize(axis);
    const float s = std::sin(angle * 0.5f);
    // A zero axis leaves just the cosine in w, which is not unit length, but
    // MatrixRotationQuaternion still turns it into identity, in agreement with MatrixRotationAxis.
    return Quaternion{n.x * s, n.y * s, n.z * s, std::cos(angle * 0.5f)};
}

Quaternion QuaternionRotationMatrix(const Matrix& m) {
    // Shepperd's method: divide by the largest of the four diagonal combinations.
    const float trace = m.m[0][0] + m.m[1][1] + m.m[2][2];
    Quaternion q;
    if (trace > 0) {
        // For a rotation, trace + 1 = 4w², and the differences of mirrored elements are 4xw, 4yw
        // and 4zw, so dividing by 4w leaves x, y and z. Identity has trace 3, s = 4 and w = 1.
        const float s = std::sqrt(trace + 1) * 2; // 4w
        q.w = 0.25f * s;
        q.x = (m.m[1][2] - m.m[2][1]) / s;
        q.y = (m.m[2][0] - m.m[0][2]) / s;
        q.z = (m.m[0][1] - m.m[1][0]) / s;
    } else if (m.m[0][0] >= m.m[1][1] && m.m[0][0] >= m.m[2][2]) {
        // Here w is small or zero and must not be the divisor. A half turn about X, diag(1, -1,
        // -1), has s = 4, x = 1 and w = 0. Sums of mirrored elements give the products of x with y
        // and z.
        const float s = std::sqrt(1 + m.m[0][0] - m.m[1][1] - m.m[2][2]) * 2; // 4x
        q.x = 0.25f * s;
        q.y = (m.m[0][1] + m.m[1][0]) / s;
        q.z = (m.m[2][0] + m.m[0][2]) / s;
        q.w = (m.m[1][2] - m.m[2][1]) / s;
    } else if (m.m[1][1] >= m.m[2][2]) {
        const float s = std::sqrt(1 + m.m[1][1] - m.m[0][0] - m.m[2][2]) * 2; // 4y
        q.y = 0.25f * s;
        q.x = (m.m[0][1] + m.m[1][0]) / s;
        q.z = (m.m[1][2] + m.m[2][1]) / s;
        q.w = (m.m[2][0] - m.m[0][2]) / s;
    } else {
        // Reached when z is the largest of the three axis components, so s stays well away from 0
        // for a rotation matrix.
        const float s = std::sqrt(1 + m.m[2][2] - m.m[0][0] - m.m[1][1]) * 2; // 4z
        q.z = 0.25f * s;
        q.x = (m.m[2][0] + m.m[0][2]) / s;
        q.y = (m.m[1][2] + m.m[2][1]) / s;
        q.w = (m.m[0][1] - m.m[1][0]) / s;
    }
    return q;
}

Quaternion QuaternionSlerp(const Quaternion& q1, const Quaternion& q2, float t) {
    float cosTheta = QuaternionDot(q1, q2);
    Quaternion b = q2;
    // q2 and -q2 are the same rotation; negating when the dot product is negative picks the one
    // less than 90 degrees away in quaternion space, giving the shorter arc.
    if (cosTheta < 0) {
        cosTheta = -cosTheta;
        b = Quaternion{-q2.x, -q2.y, -q2.z, -q2.w};
    }
    float k1 = 1 - t, k2 = t;
    // Nearly parallel: sin(theta) vanishes, and linear interpolation is exact enough.
    if (cosTheta < 0.9999f) {
        // The limit keeps sinTheta at about 0.014 or more and acos within its domain for unit
        // inputs. For theta = 90 degrees and t = 0.5 both weights are 0.7071.
        const float theta = std::acos(cosTheta);
        const float sinTheta = std::sin(theta);
        k1 = std::sin((1 - t) * theta) / sinTheta;
        k2 = std::sin(t * theta) / sinTheta;
    }
    // Not renormalised: unit inputs give unit length on the sine path and very slightly less
    // between the ends on the linear one.
    return Quaternion{k1 * q1.x + k2 * b.x, k1 * q1.y + k2 * b.y, k1 * q1.z + k2 * b.z,
                      k1 * q1.w + k2 * b.w};
}

// ---- colours -------------------------------------------------------------------------------

Color ColorFromARGB(std::uint32_t argb) {
    constexpr float k = 1.0f / 255.0f;
    return Color{static_cast<float>((argb >> 16) & 0xFF) * k,
                 static_cast<float>((argb >> 8) & 0xFF) * k, static_cast<float>(argb & 0xFF) * k,
                 static_cast<float>(argb >> 24) * k};
}

namespace {
std::uint32_t ToByte(float v) {
    if (!(v > 0)) { // also NaN
        return 0;
    }
    // Clamping has to come before the cast, since converting a float outside the integer's range
    // is undefined. Adding 0.5 makes truncation round to nearest: 0.5 gives 127.5 + 0.5 = 128.
    if (v >= 1) {
        return 255;
    }
    return static_cast<std::uint32_t>(v * 255.0f + 0.5f);
}
} // namespace

std::uint32_t ColorToARGB(const Color& c) {
    // ColorARGB takes alpha first, unlike the order of Color's fields as they are filled above.
    return ColorARGB(ToByte(c.a), ToByte(c.r), ToByte(c.g), ToByte(c.b));
}

Color ColorLerp(const Color& a, const Color& b, float t) {
    // Alpha is blended like the other channels, without premultiplying. Results outside 0..1 are
    // kept here and clamped later if they pass through ColorToARGB.
    return Color{a.r + t * (b.r - a.r), a.g + t * (b.g - a.g), a.b + t * (b.b - a.b),
                 a.a + t * (b.a - a.a)};
}

} // namespace math

// Lambda-2 vortex criterion per particle: the second eigenvalue of S^2 + W^2 of the velocity
// gradient at the particle's position, written as a colour.
//
// The gradient comes from central differences of the 3D field one texel (TEX_SIZE_3D_INV.xyz)
// each way, times DOUBLE_DISTANCES_INV.xyz (one over the doubled spacing) and divided by the
// field's scale in the scene (FIELDSCALE.xyz, where positive). The eigenvalues of the
// symmetric matrix M follow the trigonometric method: with q = tr(M) / 3,
// p = sqrt(tr((M - qI)^2) / 6), B = (M - qI) / p and r = det(B) / 2, they are
// q + 2 p cos(acos(r) / 3 + 2 pi k / 3); tCosine holds the three cosines against (r + 1) / 2.
// Negative lambda-2 (a vortex) gives red: saturate(-lambda2 * DOUBLE_DISTANCES_INV.w), the
// colour scale (1 where w is 0).

#pragma parameter texture tCosine filter=linear address=clamp
#pragma parameter texture tVField3D type=3d filter=linear address=clamp
#pragma parameter texture tParticle filter=point address=clamp
#pragma parameter float4  TEX_SIZE_3D_INV
#pragma parameter float4  DOUBLE_DISTANCES_INV
#pragma parameter float4  FIELDSCALE

#pragma technique tLambda2Calculator
#pragma pass vs=vsQuad fs=psLambda2 zenable=off zwrite=off cull=none blend=off

#ifdef VERTEX_SHADER
ATTR_POSITION vec3 inPosition;
ATTR_TEXCOORD0 vec2 inTex;
void vsQuad() { gl_Position = vec4(inPosition, 1.0); }
#endif

#ifdef FRAGMENT_SHADER
#ifdef LERP
vec3 V(vec3 p) { return mix(textureLod(tVField3D, p, 0.0).xyz, textureLod(tVField3D2, p, 0.0).xyz, fLerpFac); }
#else
vec3 V(vec3 p) { return textureLod(tVField3D, p, 0.0).xyz; }
#endif

vec4 psLambda2() {
    vec3 p = texelFetch(tParticle, ivec2(gl_FragCoord.xy), 0).xyz;
    vec3 h = TEX_SIZE_3D_INV.xyz;
    vec3 scale = DOUBLE_DISTANCES_INV.xyz /
                 vec3(FIELDSCALE.x > 0.0 ? FIELDSCALE.x : 1.0, FIELDSCALE.y > 0.0 ? FIELDSCALE.y : 1.0,
                      FIELDSCALE.z > 0.0 ? FIELDSCALE.z : 1.0);
    // Columns: derivatives along x, y, z.
    mat3 j = mat3((V(p + vec3(h.x, 0, 0)) - V(p - vec3(h.x, 0, 0))) * scale.x,
                  (V(p + vec3(0, h.y, 0)) - V(p - vec3(0, h.y, 0))) * scale.y,
                  (V(p + vec3(0, 0, h.z)) - V(p - vec3(0, 0, h.z))) * scale.z);
    mat3 s = 0.5 * (j + transpose(j));
    mat3 w = 0.5 * (j - transpose(j));
    mat3 m = s * s + w * w;
    float q = (m[0][0] + m[1][1] + m[2][2]) / 3.0;
    mat3 b = m - q * mat3(1.0);
    float p2 = (b[0][0] * b[0][0] + b[1][1] * b[1][1] + b[2][2] * b[2][2] +
                2.0 * (b[0][1] * b[0][1] + b[0][2] * b[0][2] + b[1][2] * b[1][2])) / 6.0;
    float pp = sqrt(max(p2, 0.0));
    float lambda2 = q;
    if (pp > 1e-20) {
        float r = clamp(determinant(b / pp) * 0.5, -1.0, 1.0);
        vec3 c = textureLod(tCosine, vec2((r + 1.0) * 0.5, 0.5), 0.0).xyz;
        vec3 e = q + 2.0 * pp * c;
        // The middle one of the three.
        lambda2 = max(min(e.x, e.y), min(max(e.x, e.y), e.z));
    }
    float v = saturate(-lambda2 * (DOUBLE_DISTANCES_INV.w != 0.0 ? DOUBLE_DISTANCES_INV.w : 1.0));
    return vec4(v, 0.2 * (1.0 - v), 1.0 - v, 1.0);
}
#endif

// ---- tLambda2CalculatorLerp: lambda-2 in a field sequence ----------------------------------
// The gradient of the field between two frames: (1 - fLerpFac) tVField3D + fLerpFac tVField3D2.
#pragma parameter texture tVField3D2 type=3d filter=linear address=clamp
#pragma parameter float   fLerpFac

#pragma technique tLambda2CalculatorLerp
#pragma pass vs=vsQuad fs=psLambda2 defines=LERP zenable=off zwrite=off cull=none blend=off

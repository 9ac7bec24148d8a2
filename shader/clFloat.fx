// Scalar passes of the GPU linear algebra: A and B are the single texels of the 1 x 1 R32F
// textures tFloatA and tFloatB, the result goes into a 1 x 1 target through one point, and the
// weights come in fScalar.xy (a single constant in fScalar.x).
//
//   tAddClFloat     f0 A + f1 B          tAddScalar      A + s
//   tMulClFloat     f0 A B               tMultilyScalar  s A
//   tDivClFloat     (f0 A) / (f1 B)      tInvert         f0 / (f1 A)
//   tDivZClFloat    (f0 A) / (f1 B), and 0 when f1 B is 0, so that the step lengths of a
//                   conjugate-gradient iteration on a residual of exactly 0 stay 0, not NaN.

#pragma parameter float4  fScalar
#pragma parameter texture tFloatA filter=point address=clamp
#pragma parameter texture tFloatB filter=point address=clamp

#pragma technique tAddClFloat
#pragma pass vs=vsPoint fs=psAdd zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba pointsprite=off pointscale=off pointsize=1
#pragma technique tMulClFloat
#pragma pass vs=vsPoint fs=psMul zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba pointsprite=off pointscale=off pointsize=1
#pragma technique tDivClFloat
#pragma pass vs=vsPoint fs=psDiv zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba pointsprite=off pointscale=off pointsize=1
#pragma technique tDivZClFloat
#pragma pass vs=vsPoint fs=psDivZ zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba pointsprite=off pointscale=off pointsize=1
#pragma technique tInvert
#pragma pass vs=vsPoint fs=psInvert zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba pointsprite=off pointscale=off pointsize=1
#pragma technique tAddScalar
#pragma pass vs=vsPoint fs=psAddScalar zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba pointsprite=off pointscale=off pointsize=1
#pragma technique tMultilyScalar
#pragma pass vs=vsPoint fs=psMulScalar zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba pointsprite=off pointscale=off pointsize=1

#ifdef VERTEX_SHADER
ATTR_POSITION vec3 inPosition;

// The point (0, 0, 0) on the centre of texel (0, 0), once the half pixel is added.
void vsPoint() {
    gl_Position = vec4(inPosition.xy + vec2(-1.0, 1.0), 0.0, 1.0);
    gl_PointSize = 1.0;
}
#endif

#ifdef FRAGMENT_SHADER
float A() { return texelFetch(tFloatA, ivec2(0, 0), 0).r; }
float B() { return texelFetch(tFloatB, ivec2(0, 0), 0).r; }
float4 Out(float v) { return vec4(v, 0.0, 0.0, 1.0); }

float4 psAdd() { return Out(fScalar.x * A() + fScalar.y * B()); }
float4 psMul() { return Out(fScalar.x * A() * B()); }
float4 psDiv() { return Out((fScalar.x * A()) / (fScalar.y * B())); }
float4 psDivZ() {
    float d = fScalar.y * B();
    return Out(d == 0.0 ? 0.0 : (fScalar.x * A()) / d);
}
float4 psInvert() { return Out(fScalar.x / (fScalar.y * A())); }
float4 psAddScalar() { return Out(A() + fScalar.x); }
float4 psMulScalar() { return Out(fScalar.x * A()); }
#endif

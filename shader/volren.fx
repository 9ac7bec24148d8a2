// Slice-based volume rendering. The slices arrive back to front in view space; each fragment
// looks the voxel value up in tVolume (trilinear) and maps it through the transfer function,
// composited over what lies behind with "over" blending. Pass 0: 8-bit voxels, the table is
// 256 x 1; pass 1: 16-bit voxels, entry v at texel (v mod 256, v div 256), so the table is
// fetched texel-exact (a filtered lookup would blend neighbouring low bytes). Slices face
// either way on screen, so nothing is culled; they are depth-tested against the scene but
// write no depth, and leave the target's alpha as it was (the window stays opaque). Inside the box the volume is clamped at its faces; a box moved or scaled
// past the volume's extent shows nothing where it has no voxels.

#pragma parameter float4x4 mProj
#pragma parameter texture tVolume type=3d filter=linear address=clamp
#pragma parameter texture tTranferFunc filter=point address=clamp

#pragma technique tVolRender
#pragma pass vs=vsSlice fs=psSlice8 cull=none zenable=on zfunc=lessequal zwrite=off blend=alpha colorwrite=rgb alphatest=off
#pragma pass vs=vsSlice fs=psSlice16 cull=none zenable=on zfunc=lessequal zwrite=off blend=alpha colorwrite=rgb alphatest=off

VARYING vec3 vTex;

#ifdef VERTEX_SHADER
ATTR_POSITION vec3 inPosition;
ATTR_TEXCOORD0 vec3 inTex;
void vsSlice() {
    // mProj holds the projection transposed: as a column product it is the row-vector p * P.
    gl_Position = mul(mProj, vec4(inPosition, 1.0));
    vTex = inTex;
}
#endif

#ifdef FRAGMENT_SHADER
// 1 inside the volume's texture space, 0 outside (no branch, no discard).
float insideVolume(vec3 t) {
    const vec3 s = step(vec3(0.0), t) * step(t, vec3(1.0));
    return s.x * s.y * s.z;
}
vec4 psSlice8() {
    const int v = int(tex3D(tVolume, vTex).r * 255.0 + 0.5);
    return texelFetch(tTranferFunc, ivec2(clamp(v, 0, 255), 0), 0) * insideVolume(vTex);
}
vec4 psSlice16() {
    const int v = clamp(int(tex3D(tVolume, vTex).r * 65535.0 + 0.5), 0, 65535);
    return texelFetch(tTranferFunc, ivec2(v & 255, v >> 8), 0) * insideVolume(vTex);
}
#endif

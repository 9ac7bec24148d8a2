// Box edges as coloured lines. Pass 0 draws the box inside the scene (depth-tested against what
// is already drawn); pass 1 overlays it on everything.

#pragma parameter float4x4 mViewProj

#pragma technique tBBox
#pragma pass vs=vsBox fs=psBox zenable=on zwrite=on zfunc=lessequal cull=none blend=off alphatest=off
#pragma pass vs=vsBox fs=psBox zenable=off zwrite=off cull=none blend=off alphatest=off

VARYING vec4 vColor;

#ifdef VERTEX_SHADER
ATTR_POSITION vec3 inPosition;
ATTR_COLOR0 vec4 inColor;
void vsBox() {
    gl_Position = mul(vec4(inPosition, 1.0), mViewProj);
    vColor = inColor;
}
#endif

#ifdef FRAGMENT_SHADER
vec4 psBox() { return vColor; }
#endif

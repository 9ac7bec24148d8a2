// The axes gizmo: three coloured lines from white at -1 to the axis colour at +1, drawn over the
// scene in a corner of the screen.

#pragma parameter float4x4 mViewProj

#pragma technique tCoord
#pragma pass vs=vsAxes fs=psAxes zenable=off zwrite=off cull=none blend=off alphatest=off

VARYING vec4 vColor;

#ifdef VERTEX_SHADER
ATTR_POSITION vec3 inPosition;
ATTR_COLOR0 vec4 inColor;
void vsAxes() {
    gl_Position = mul(vec4(inPosition, 1.0), mViewProj);
    vColor = inColor;
}
#endif

#ifdef FRAGMENT_SHADER
vec4 psAxes() { return vColor; }
#endif

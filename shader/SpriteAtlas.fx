// Renders one view of a mesh into a cell of the sprite atlas: the mesh lit by one point light in
// view space, written as colour with alpha 1 where the mesh covers a texel (the target starts
// cleared to transparent black). Pass 0 colours the mesh with the light alone; pass 1 tints it by
// its normal, for the tensor glyphs whose colour shows their orientation.
//
// Matrices are bound with SetMatrix, so mul(v, M) is the row-vector product v * M.

#pragma parameter float4   g_LightPos
#pragma parameter float4   g_LightDiffuse
#pragma parameter float4   g_LightSpecular
#pragma parameter float4   g_LightAmbient
#pragma parameter float4x4 g_mWorldView
#pragma parameter float4x4 g_ModelViewInverseTranspose
#pragma parameter float4x4 g_mWorldViewProjection

#pragma technique RenderScene
#pragma pass vs=vsScene fs=psScene zenable=on zwrite=on zfunc=lessequal cull=none blend=off
#pragma pass vs=vsScene fs=psScene defines=NORMAL_TINT zenable=on zwrite=on zfunc=lessequal cull=none blend=off

VARYING vec3 vViewPos;
VARYING vec3 vViewNormal;
VARYING vec3 vObjectNormal;

#ifdef VERTEX_SHADER
ATTR_POSITION vec3 inPosition;
ATTR_NORMAL vec3 inNormal;

void vsScene() {
    gl_Position = mul(vec4(inPosition, 1.0), g_mWorldViewProjection);
    vViewPos = mul(vec4(inPosition, 1.0), g_mWorldView).xyz;
    vViewNormal = mul(vec4(inNormal, 0.0), g_ModelViewInverseTranspose).xyz;
    vObjectNormal = inNormal;
}
#endif

#ifdef FRAGMENT_SHADER
vec4 psScene() {
    vec3 n = normalize(vViewNormal);
    vec3 toLight = g_LightPos.xyz - vViewPos;
    vec3 l = length(toLight) > 0.0 ? normalize(toLight) : vec3(0.0, 0.0, -1.0);
    vec3 toEye = normalize(-vViewPos);
    // The meshes' winding is not known to be consistent: light both sides alike.
    if (dot(n, toEye) < 0.0) {
        n = -n;
    }
    float diffuse = max(dot(n, l), 0.0);
    vec3 r = reflect(-l, n);
    float specular = diffuse > 0.0 ? pow(max(dot(r, toEye), 0.0), 32.0) : 0.0;
    vec3 base = vec3(1.0);
#ifdef NORMAL_TINT
    base = abs(normalize(vObjectNormal));
#endif
    vec3 c = base * (g_LightAmbient.rgb + g_LightDiffuse.rgb * diffuse) +
             g_LightSpecular.rgb * specular;
    return vec4(saturate(c), 1.0);
}
#endif

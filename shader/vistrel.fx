// Focus+context compositing. The mesh passes write a small G-buffer per side (lighting terms and
// window depth in target 0; the lit focus colour or the mesh position in target 1); the copy and
// composite passes draw the meshes' bounding box and read the targets texel-exact at their own
// pixel (gl_FragCoord, row 0 at the top like the targets).
//
//   target 0 of a mesh pass: (diffuse N.L, specular, window depth, 0); cleared (0,0,0,1), so
//                            a < 0.5 marks a mesh pixel
//   target 1, pass 0:        (lit focus colour, 1)     pass 1: (mesh position, 1)
//
// The composite puts, front to back, the particles (m_PartTarget, premultiplied), the context
// mesh (opaque to "Context Weight" outside the focus region, faint inside it) and, outside the
// focus region, the background gradient (vBackColor0 at the bottom, vBackColor1 at the top) over
// what the focus copy left in the back buffer. The focus region is a circle of radius "Focus
// Size" (a fraction of the window height) around the hot spot, or with Autofocus the focus
// mesh's own pixels. Border draws its outline.
//
// User fragments (USERSHADER_F for the focus copy, USERSHADER_C for the context composite) are
// statements that set `vec4 color` (rgb, and a as opacity) and can read:
//   vec4 lightingColor   the built-in lit colour of that side's mesh (a = 1)
//   vec3 position        the mesh point under the pixel, in mesh coordinates
//   vec2 texCoord        position without the axis coordinate (X: yz, Y: xz, Z: xy)
//   vec3 volCoord        texCoord with the side's "Tex Slice" value on the axis
//   vec4 tex2DColor      g_tTex2D at texCoord
//   vec4 fieldValue      the field volumes at volCoord, interpolated by g_vSlices.z
// and every parameter below (g_vVolSize: the field's voxel counts; vCircleCorrection: the
// project's inverse field scale).

#pragma parameter float4x4 mViewProj
#pragma parameter float4x4 mView
#pragma parameter float4x4 mViewInvTrans
#pragma parameter float4 vLightPos
#pragma parameter float4 vContextParams
#pragma parameter float4 vCircleCorrection
#pragma parameter float4 vMatColorAmbCont
#pragma parameter float4 vMatColorDiffCont
#pragma parameter float4 vMatColorSpecCont
#pragma parameter float4 vMatColorAmbFoc
#pragma parameter float4 vMatColorDiffFoc
#pragma parameter float4 vMatColorSpecFoc
#pragma parameter float4 vBackColor0
#pragma parameter float4 vBackColor1
#pragma parameter float4 g_vTexParam
#pragma parameter texture g_tFocusTexture filter=point address=clamp
#pragma parameter texture g_tPartTexture filter=point address=clamp
#pragma parameter texture g_tPosTexture filter=point address=clamp
#pragma parameter texture g_tFocusColorTexture filter=point address=clamp
#pragma parameter texture g_tContextTexture filter=point address=clamp
#pragma parameter texture g_tVolume0 type=3d filter=linear address=clamp
#pragma parameter texture g_tVolume1 type=3d filter=linear address=clamp
#pragma parameter float4 g_vSlices
#pragma parameter float4 g_vVolSize
#pragma parameter texture g_tTex2D filter=linear address=wrap

#pragma technique tRenderMeshes
#pragma pass vs=vsMesh fs=psMesh targets=2 zenable=on zwrite=on zfunc=lessequal cull=none blend=off alphatest=off defines=FOCUS_COLOR
#pragma pass vs=vsMesh fs=psMesh targets=2 zenable=on zwrite=on zfunc=lessequal cull=none blend=off alphatest=off

// Passes 0..3: Autofocus and Border on/on, on/off, off/on, off/off.
#pragma technique tComposite
#pragma pass vs=vsBox fs=psComposite cull=ccw zenable=off zwrite=off blend=on srcblend=one destblend=invsrcalpha alphatest=off defines=AUTOFOCUS=1,BORDER=1
#pragma pass vs=vsBox fs=psComposite cull=ccw zenable=off zwrite=off blend=on srcblend=one destblend=invsrcalpha alphatest=off defines=AUTOFOCUS=1,BORDER=0
#pragma pass vs=vsBox fs=psComposite cull=ccw zenable=off zwrite=off blend=on srcblend=one destblend=invsrcalpha alphatest=off defines=AUTOFOCUS=0,BORDER=1
#pragma pass vs=vsBox fs=psComposite cull=ccw zenable=off zwrite=off blend=on srcblend=one destblend=invsrcalpha alphatest=off defines=AUTOFOCUS=0,BORDER=0

// Pass 0: the focus mesh's depth back into the depth buffer (no colour); pass 1: focus copy.
#pragma technique tCopy
#pragma pass vs=vsBox fs=psRestoreDepth cull=ccw zenable=on zwrite=on zfunc=always blend=off colorwrite=none alphatest=off
#pragma pass vs=vsBox fs=psFocusCopy cull=ccw zenable=off zwrite=off blend=off alphatest=off

// Pass p + 4 * axis: composite pass p with the user's context fragment, texture axis X, Y, Z.
#pragma technique tUserComposite
#pragma pass vs=vsBox fs=psComposite cull=ccw zenable=off zwrite=off blend=on srcblend=one destblend=invsrcalpha alphatest=off defines=USER_CONTEXT,AXIS=0,AUTOFOCUS=1,BORDER=1
#pragma pass vs=vsBox fs=psComposite cull=ccw zenable=off zwrite=off blend=on srcblend=one destblend=invsrcalpha alphatest=off defines=USER_CONTEXT,AXIS=0,AUTOFOCUS=1,BORDER=0
#pragma pass vs=vsBox fs=psComposite cull=ccw zenable=off zwrite=off blend=on srcblend=one destblend=invsrcalpha alphatest=off defines=USER_CONTEXT,AXIS=0,AUTOFOCUS=0,BORDER=1
#pragma pass vs=vsBox fs=psComposite cull=ccw zenable=off zwrite=off blend=on srcblend=one destblend=invsrcalpha alphatest=off defines=USER_CONTEXT,AXIS=0,AUTOFOCUS=0,BORDER=0
#pragma pass vs=vsBox fs=psComposite cull=ccw zenable=off zwrite=off blend=on srcblend=one destblend=invsrcalpha alphatest=off defines=USER_CONTEXT,AXIS=1,AUTOFOCUS=1,BORDER=1
#pragma pass vs=vsBox fs=psComposite cull=ccw zenable=off zwrite=off blend=on srcblend=one destblend=invsrcalpha alphatest=off defines=USER_CONTEXT,AXIS=1,AUTOFOCUS=1,BORDER=0
#pragma pass vs=vsBox fs=psComposite cull=ccw zenable=off zwrite=off blend=on srcblend=one destblend=invsrcalpha alphatest=off defines=USER_CONTEXT,AXIS=1,AUTOFOCUS=0,BORDER=1
#pragma pass vs=vsBox fs=psComposite cull=ccw zenable=off zwrite=off blend=on srcblend=one destblend=invsrcalpha alphatest=off defines=USER_CONTEXT,AXIS=1,AUTOFOCUS=0,BORDER=0
#pragma pass vs=vsBox fs=psComposite cull=ccw zenable=off zwrite=off blend=on srcblend=one destblend=invsrcalpha alphatest=off defines=USER_CONTEXT,AXIS=2,AUTOFOCUS=1,BORDER=1
#pragma pass vs=vsBox fs=psComposite cull=ccw zenable=off zwrite=off blend=on srcblend=one destblend=invsrcalpha alphatest=off defines=USER_CONTEXT,AXIS=2,AUTOFOCUS=1,BORDER=0
#pragma pass vs=vsBox fs=psComposite cull=ccw zenable=off zwrite=off blend=on srcblend=one destblend=invsrcalpha alphatest=off defines=USER_CONTEXT,AXIS=2,AUTOFOCUS=0,BORDER=1
#pragma pass vs=vsBox fs=psComposite cull=ccw zenable=off zwrite=off blend=on srcblend=one destblend=invsrcalpha alphatest=off defines=USER_CONTEXT,AXIS=2,AUTOFOCUS=0,BORDER=0

// Pass axis: the focus copy with the user's focus fragment.
#pragma technique tUserCopy
#pragma pass vs=vsBox fs=psUserCopy cull=ccw zenable=off zwrite=off blend=alpha colorwrite=rgb alphatest=off defines=AXIS=0
#pragma pass vs=vsBox fs=psUserCopy cull=ccw zenable=off zwrite=off blend=alpha colorwrite=rgb alphatest=off defines=AXIS=1
#pragma pass vs=vsBox fs=psUserCopy cull=ccw zenable=off zwrite=off blend=alpha colorwrite=rgb alphatest=off defines=AXIS=2

VARYING vec3 vViewPos;
VARYING vec3 vViewNormal;
VARYING vec3 vMeshPos;

#ifdef VERTEX_SHADER
ATTR_POSITION vec3 inPos;
ATTR_NORMAL vec3 inNormal;

void vsMesh() {
    const vec4 p = vec4(inPos, 1.0);
    gl_Position = mul(p, mViewProj);
    vViewPos = mul(p, mView).xyz;
    vViewNormal = mul(vec4(inNormal, 0.0), mViewInvTrans).xyz;
    vMeshPos = inPos;
}

void vsBox() {
    gl_Position = mul(vec4(inPos, 1.0), mViewProj);
    vViewPos = vec3(0.0);
    vViewNormal = vec3(0.0);
    vMeshPos = inPos;
}
#endif

#ifdef FRAGMENT_SHADER
// The light in view space: vLightPos when the application sets it (w > 0), else above and to
// the left of the viewer.
vec3 lightPosition() { return vLightPos.w > 0.0 ? vLightPos.xyz : vec3(-2.0, 3.0, -4.0); }

vec4 lit(vec4 terms, vec4 ambient, vec4 diffuse, vec4 specular) {
    return vec4(saturate(ambient.rgb + diffuse.rgb * terms.x + specular.rgb * terms.y), 1.0);
}

void psMesh(out vec4 c0, out vec4 c1) {
    vec3 n = normalize(vViewNormal);
    const vec3 v = normalize(-vViewPos);
    if (dot(n, v) < 0.0) {
        n = -n; // meshes are lit from whichever side faces the viewer
    }
    const vec3 l = normalize(lightPosition() - vViewPos);
    const float diffuse = max(dot(n, l), 0.0);
    const float specular = pow(max(dot(reflect(-l, n), v), 0.0), 24.0);
    c0 = vec4(diffuse, specular, gl_FragCoord.z, 0.0);
#ifdef FOCUS_COLOR
    c1 = lit(c0, vMatColorAmbFoc, vMatColorDiffFoc, vMatColorSpecFoc);
#else
    c1 = vec4(vMeshPos, 1.0);
#endif
}

ivec2 pixel() { return ivec2(gl_FragCoord.xy); }
vec2 windowUV() { return gl_FragCoord.xy / g_vTexParam.xy; }
bool meshAt(sampler2D t, ivec2 p) { return texelFetch(t, p, 0).a < 0.5; }

#ifdef AXIS
vec2 axisTexCoord(vec3 p) {
#if AXIS == 0
    return p.yz;
#elif AXIS == 1
    return p.xz;
#else
    return p.xy;
#endif
}
vec3 axisVolCoord(vec2 t, float slice) {
#if AXIS == 0
    return vec3(slice, t);
#elif AXIS == 1
    return vec3(t.x, slice, t.y);
#else
    return vec3(t, slice);
#endif
}
vec4 fieldAt(vec3 c) {
    return mix(tex3D(g_tVolume0, c), tex3D(g_tVolume1, c), g_vSlices.z);
}
#endif

vec4 psRestoreDepth() {
    const vec4 t = texelFetch(g_tFocusTexture, pixel(), 0);
    gl_FragDepth = t.a < 0.5 ? t.z : 1.0;
    return vec4(0.0);
}

vec4 psFocusCopy() {
    if (!meshAt(g_tFocusTexture, pixel())) {
        discard;
    }
    return vec4(texelFetch(g_tFocusColorTexture, pixel(), 0).rgb, 1.0);
}

#ifdef AXIS
vec4 psUserCopy() {
    const vec4 terms = texelFetch(g_tFocusTexture, pixel(), 0);
    if (terms.a >= 0.5) {
        discard;
    }
    const vec4 lightingColor = lit(terms, vMatColorAmbFoc, vMatColorDiffFoc, vMatColorSpecFoc);
    const vec3 position = texelFetch(g_tFocusColorTexture, pixel(), 0).xyz;
    const vec2 texCoord = axisTexCoord(position);
    const vec3 volCoord = axisVolCoord(texCoord, g_vSlices.x);
    const vec4 tex2DColor = tex2D(g_tTex2D, texCoord);
    const vec4 fieldValue = fieldAt(volCoord);
    vec4 color = lightingColor;
    USERSHADER_F
    return vec4(color.rgb, saturate(color.a));
}
#endif

#ifdef BORDER
// 1 inside the focus region, 0 outside; `distancePx` receives the distance from the circle's
// edge in pixels (negative inside).
float focusMask(out float distancePx) {
#if AUTOFOCUS
    distancePx = 0.0;
    return meshAt(g_tFocusTexture, pixel()) ? 1.0 : 0.0;
#else
    const vec2 d = (windowUV() - vContextParams.xy) * vec2(g_vTexParam.x / g_vTexParam.y, 1.0);
    const float r = length(d) * vContextParams.z; // 1 on the circle
    distancePx = (r - 1.0) * g_vTexParam.y / vContextParams.z;
    return 1.0 - smoothstep(-1.5, 0.5, distancePx);
#endif
}

float borderWeight(float distancePx) {
#if AUTOFOCUS
    const ivec2 p = pixel();
    const bool here = meshAt(g_tFocusTexture, p);
    const bool edge = here != meshAt(g_tFocusTexture, p + ivec2(1, 0)) ||
                      here != meshAt(g_tFocusTexture, p + ivec2(0, 1)) ||
                      here != meshAt(g_tFocusTexture, p - ivec2(1, 0)) ||
                      here != meshAt(g_tFocusTexture, p - ivec2(0, 1));
    return edge ? 1.0 : 0.0;
#else
    return 1.0 - smoothstep(1.0, 2.0, abs(distancePx));
#endif
}

vec4 psComposite() {
    const ivec2 px = pixel();
    const vec4 background = mix(vBackColor1, vBackColor0, windowUV().y);
    const vec4 terms = texelFetch(g_tContextTexture, px, 0);
    const float present = terms.a < 0.5 ? 1.0 : 0.0;
    const vec4 lightingColor = lit(terms, vMatColorAmbCont, vMatColorDiffCont, vMatColorSpecCont);
    vec4 color = lightingColor;
#ifdef USER_CONTEXT
    const vec3 position = texelFetch(g_tPosTexture, px, 0).xyz;
    const vec2 texCoord = axisTexCoord(position);
    const vec3 volCoord = axisVolCoord(texCoord, g_vSlices.y);
    const vec4 tex2DColor = tex2D(g_tTex2D, texCoord);
    const vec4 fieldValue = fieldAt(volCoord);
    USERSHADER_C
#endif
    const float coverage = present * saturate(color.a);
    float distancePx;
    const float m = focusMask(distancePx);
    const float weight = saturate(0.2 * vContextParams.w);
    const float outside = weight * coverage;
    const float inside = 0.15 * weight * coverage;
    // Outside the focus region: context over the background, opaque. Inside: a faint context.
    const vec3 outsideRgb = color.rgb * outside + background.rgb * (1.0 - outside);
    vec3 rgb = (1.0 - m) * outsideRgb + m * color.rgb * inside;
    float a = (1.0 - m) + m * inside;
    const vec4 part = texelFetch(g_tPartTexture, px, 0);
    const float partAlpha = saturate(max(part.a, max(part.r, max(part.g, part.b))));
    rgb = part.rgb + (1.0 - partAlpha) * rgb;
    a = partAlpha + (1.0 - partAlpha) * a;
#if BORDER
    const float b = borderWeight(distancePx);
    rgb = mix(rgb, vec3(1.0, 0.85, 0.2), b);
    a = mix(a, 1.0, b);
#endif
    return vec4(rgb, a);
}
#endif
#endif

// Focus+context user fragment: the mesh lit, brighter where the field is fast
// (the field's fourth component is its speed).
color = vec4(lightingColor.rgb * (0.4 + 0.6 * min(fieldValue.w, 1.0)), 1.0);

// Focus+context user fragment: the lit mesh tinted by its texture
// coordinates (red across, green up).
color = vec4(lightingColor.rgb * vec3(0.5 + 0.5 * fract(texCoord.x),
             0.5 + 0.5 * fract(texCoord.y), 0.5), 1.0);

// The obstacle effect of the 2D Navier-Stokes solver. The solver loads it and gives it the grid
// projection each step; no pass of the solver runs it (the obstacle field comes from the scene's
// data file). Its one technique copies an obstacle field, for tools that show or edit it.

#pragma parameter float4x4 mScale
#pragma parameter texture  tObstacles filter=point address=clamp

#pragma technique CopyObstacles
#pragma pass vs=vsGrid fs=psCopy zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba

#ifdef VERTEX_SHADER
ATTR_POSITION vec3 inPosition;
void vsGrid() { gl_Position = mul(vec4(inPosition, 1.0), mScale); }
#endif

#ifdef FRAGMENT_SHADER
float4 psCopy() { return texelFetch(tObstacles, ivec2(gl_FragCoord.xy), 0); }
#endif

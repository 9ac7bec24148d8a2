// Particle image velocimetry: FFT cross-correlation of image blocks, peak fit, overlap,
// statistics, outlier replacement, view images and the 16-bit copy of the field.
//
// Every pass fetches by texel (gl_FragCoord), never by interpolated coordinates. Reductions
// halve: output texel i reads input texels 2i and 2i + 1 of the region the previous draw filled,
// which always lies in the top-left corner of its target.
//
// Layouts (W image size, b block size, N = W / b):
//   combined images  (I0, w, I1, w): grey values 0..1 and w = 1 inside the image, 0 beyond it
//   block spectra    (Re F0, Im F0, Re F1, Im F1) after the packed forward FFT
//   cross power      (Re, Im, 0, 0) of conj(F0) F1
//   correlation K    (c, 0, 0, 0), each b x b block swapped so that zero displacement lies at
//                    local texel (b/2, b/2)
//   maximum search   (c, local x, local y, -squared distance from the block centre); ties
//                    go to the candidate nearest the centre, so a blank block gives 0
//   result vectors, statistics, 16-bit copy: numerics/PIV/PIVField.h
//
// fShift is the offset (fraction of W) of the half-block-shifted run: its block means are
// those of the shifted blocks, over the pixels inside the image.

#pragma parameter float   fNeighborStep
#pragma parameter float   fDimParticle
#pragma parameter float   fDimBlock
#pragma parameter float   fBlockSize
#pragma parameter float   fBlockbyN
#pragma parameter float   fVectorLength
#pragma parameter float   fMeasError2
#pragma parameter float   fSafeThreshold
#pragma parameter float4  vf16BitRange
#pragma parameter float   fShift
#pragma parameter texture tex0 filter=linear address=clamp
#pragma parameter texture tex1 filter=linear address=clamp
#pragma parameter texture tex2 filter=linear address=clamp
#pragma parameter texture tex3 filter=linear address=clamp
#pragma parameter texture tex4 filter=linear address=clamp
#pragma parameter texture texStatistics filter=point address=clamp

#pragma technique tPIV
#pragma pass vs=vsQuad fs=psCombine zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba
#pragma pass vs=vsQuad fs=psCrossPower zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba
#pragma pass vs=vsQuad fs=psCombine defines=SHIFTED_MEANS zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba

#pragma technique tBlockAvg
#pragma pass vs=vsQuad fs=psAverage zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba
#pragma pass vs=vsQuad fs=psAverage zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba
#pragma pass vs=vsQuad fs=psRemoveAverage zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba

#pragma technique tSwapCorrelation
#pragma pass vs=vsQuad fs=psSwap zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba
#pragma pass vs=vsQuad fs=psSwap zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba

#pragma technique tBlockMax
#pragma pass vs=vsQuad fs=psMaxPrepare zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba
#pragma pass vs=vsQuad fs=psMax zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba
#pragma pass vs=vsQuad fs=psPeakFit zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba

#pragma technique tOverlap
#pragma pass vs=vsQuad fs=psOverlap zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba

#pragma technique tVFTo16Bit
#pragma pass vs=vsQuad fs=psStatFirst zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba
#pragma pass vs=vsQuad fs=psStatSum zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba
#pragma pass vs=vsQuad fs=psStatFinal zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba
#pragma pass vs=vsQuad fs=psTo16Bit zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba
#pragma pass vs=vsQuad fs=psTo16Bit zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba

#pragma technique tOutlier
#pragma pass vs=vsQuad fs=psClassify zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba
#pragma pass vs=vsQuad fs=psReplace zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba

#pragma technique tViewTextures
#pragma pass vs=vsQuad fs=psViews targets=3 zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba
#pragma pass vs=vsQuad fs=psViewValues zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba
#pragma pass vs=vsQuad fs=psViewReduce targets=2 defines=FIRST zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba
#pragma pass vs=vsQuad fs=psViewReduce targets=2 zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba
#pragma pass vs=vsQuad fs=psViews targets=3 defines=NORMALISED zenable=off zwrite=off blend=off cull=none alphatest=off colorwrite=rgba

#ifdef VERTEX_SHADER
ATTR_POSITION vec3 inPosition;

// The quad (or the reduction region) lands on texel edges: the half pixel added afterwards is
// taken off again, since every pass fetches by texel.
void vsQuad() {
    gl_Position = vec4(inPosition.xy - vec2(dxTarget.x, -dxTarget.y), inPosition.z, 1.0);
}
#endif

#ifdef FRAGMENT_SHADER
// --- field encoding (numerics/PIV/PIVField.h) ---
float PIVScale16(vec4 stats, vec4 range) { return range.x / max(stats.w, range.y); }
vec4 PIVEncode16(vec4 v, vec4 stats, vec4 range) { return v * PIVScale16(stats, range); }
vec4 PIVDecode16(vec4 h, vec4 stats, vec4 range) { return h / PIVScale16(stats, range); }
vec4 PIVVector(vec2 d, float peak) { return vec4(d, peak, length(d)); }
// --- end of field encoding ---

ivec2 Here() { return ivec2(gl_FragCoord.xy); }

vec4 Fetch(sampler2D t, ivec2 c) { return texelFetch(t, c, 0); }

// Texels outside the texture read 0.
vec4 FetchOrZero(sampler2D t, ivec2 c) {
    ivec2 s = textureSize(t, 0);
    if (c.x < 0 || c.y < 0 || c.x >= s.x || c.y >= s.y) {
        return vec4(0.0);
    }
    return texelFetch(t, c, 0);
}

float Grey(vec4 c) { return dot(c.rgb, vec3(0.299, 0.587, 0.114)); }

// ---- correlation --------------------------------------------------------------------------

// Both images in one texture, as two complex signals with imaginary parts 0 (pass 0), or with
// the inside weight in place of them, for the block means (pass 2). With SHIFTED_MEANS the images are read at the shifted run's
// offset, so that the block means taken of this texture are those of the shifted blocks.
float4 psCombine() {
    ivec2 c = Here();
#ifdef SHIFTED_MEANS
    c += ivec2(round(fShift * float(textureSize(tex0, 0).x)));
#endif
    ivec2 s = textureSize(tex0, 0);
    if (c.x >= s.x || c.y >= s.y) {
        return vec4(0.0);
    }
#ifdef SHIFTED_MEANS
    return vec4(Grey(Fetch(tex0, c)), 1.0, Grey(Fetch(tex1, c)), 1.0);
#else
    return vec4(Grey(Fetch(tex0, c)), 0.0, Grey(Fetch(tex1, c)), 0.0);
#endif
}

float4 psAverage() {
    ivec2 c = 2 * Here();
    return 0.25 * (Fetch(tex0, c) + Fetch(tex0, c + ivec2(1, 0)) + Fetch(tex0, c + ivec2(0, 1)) +
                   Fetch(tex0, c + ivec2(1, 1)));
}

// The block means taken off every pixel inside the image (pixels beyond it stay 0). The result
// sits where the FFT reads it: at the pixel's own place, also in the shifted run.
float4 psRemoveAverage() {
    int offset = int(round(fShift * float(textureSize(tex0, 0).x)));
    ivec2 c = Here() - ivec2(offset);
    if (c.x < 0 || c.y < 0) {
        return vec4(0.0);
    }
    vec4 v = Fetch(tex0, c);
    int b = textureSize(tex0, 0).x / textureSize(tex1, 0).x;
    vec4 m = Fetch(tex1, c / b);
    float inside = max(m.y, 1e-20);
    return v.y > 0.0 ? vec4(v.x - m.x / inside, 0.0, v.z - m.z / inside, 0.0) : vec4(0.0);
}

vec2 CMul(vec2 a, vec2 b) { return vec2(a.x * b.x - a.y * b.y, a.x * b.y + a.y * b.x); }

float4 psCrossPower() {
    vec4 f = Fetch(tex0, Here());
    return vec4(CMul(vec2(f.x, -f.y), f.zw), 0.0, 0.0);
}

float4 psSwap() {
    int b = int(round(1.0 / fBlockSize));
    ivec2 c = Here();
    ivec2 origin = (c / b) * b;
    ivec2 local = (c - origin + ivec2(b / 2)) % b;
    return vec4(Fetch(tex0, origin + local).x, 0.0, 0.0, 0.0);
}

float4 psMaxPrepare() {
    int b = int(round(1.0 / fBlockSize));
    ivec2 c = Here();
    vec2 local = vec2(c % b);
    vec2 d = local - vec2(b / 2);
    return vec4(Fetch(tex0, c).x, local, -dot(d, d));
}

vec4 Larger(vec4 a, vec4 b) {
    if (b.x > a.x || (b.x == a.x && b.w > a.w)) {
        return b;
    }
    return a;
}

float4 psMax() {
    ivec2 c = 2 * Here();
    vec4 m = Larger(Fetch(tex0, c), Fetch(tex0, c + ivec2(1, 0)));
    m = Larger(m, Fetch(tex0, c + ivec2(0, 1)));
    return Larger(m, Fetch(tex0, c + ivec2(1, 1)));
}

// Sub-pixel offset of a peak from three samples: the 3-point Gaussian fit, or the parabola when
// a sample is not positive.
float Fit(float lo, float mid, float hi) {
    if (lo > 0.0 && mid > 0.0 && hi > 0.0) {
        float a = log(lo), m = log(mid), h = log(hi);
        float den = 2.0 * (a - 2.0 * m + h);
        if (den < 0.0) {
            return clamp((a - h) / den, -1.0, 1.0);
        }
    }
    float den = 2.0 * (lo - 2.0 * mid + hi);
    return den < 0.0 ? clamp((lo - hi) / den, -1.0, 1.0) : 0.0;
}

float4 psPeakFit() {
    ivec2 block = Here();
    int b = textureSize(tex1, 0).x / textureSize(tex0, 0).x;
    vec4 m = Fetch(tex0, block);
    ivec2 l = ivec2(round(m.yz));
    ivec2 origin = block * b;
    float c0 = Fetch(tex1, origin + l).x;
    // The correlation is cyclic within the block: neighbours wrap around it.
    float xm = Fetch(tex1, origin + ivec2((l.x + b - 1) % b, l.y)).x;
    float xp = Fetch(tex1, origin + ivec2((l.x + 1) % b, l.y)).x;
    float ym = Fetch(tex1, origin + ivec2(l.x, (l.y + b - 1) % b)).x;
    float yp = Fetch(tex1, origin + ivec2(l.x, (l.y + 1) % b)).x;
    vec2 d = vec2(l - ivec2(b / 2)) + vec2(Fit(xm, c0, xp), Fit(ym, c0, yp));
    return PIVVector(d, c0 / float(b * b));
}

// The 2N x 2N field: even/even texels are unshifted blocks, odd/odd the shifted ones, and the
// mixed places the mean of their four nearest block centres of both runs.
float4 psOverlap() {
    ivec2 c = Here();
    int n = textureSize(tex0, 0).x;
    ivec2 i = c / 2;
    ivec2 odd = c % 2;
    if (odd.x == 0 && odd.y == 0) {
        return Fetch(tex0, i);
    }
    if (odd.x == 1 && odd.y == 1) {
        return Fetch(tex1, i);
    }
    vec4 sum = Fetch(tex0, i) + Fetch(tex1, i);
    float count = 2.0;
    ivec2 a = i + odd;              // the next unshifted block along the odd axis
    ivec2 s = i - ivec2(1) + odd;   // the previous shifted block along the even axis
    if (a.x < n && a.y < n) {
        sum += Fetch(tex0, a);
        count += 1.0;
    }
    if (s.x >= 0 && s.y >= 0) {
        sum += Fetch(tex1, s);
        count += 1.0;
    }
    vec4 v = sum / count;
    return PIVVector(v.xy, v.z);
}

// ---- statistics and the 16-bit copy ---------------------------------------------------------
// Partial sums (sum dx, sum dy, sum |v|^2, largest magnitude of any channel).

vec4 Partial(vec4 v) { return vec4(v.x, v.y, dot(v.xy, v.xy), max(max(abs(v.x), abs(v.y)), max(abs(v.z), abs(v.w)))); }

vec4 Merge(vec4 a, vec4 b) { return vec4(a.xyz + b.xyz, max(a.w, b.w)); }

// The four inputs of an output texel that lie inside `limit` texels.
vec4 Gather(ivec2 c, int limit, bool raw) {
    vec4 sum = vec4(0.0);
    for (int j = 0; j < 2; ++j) {
        for (int i = 0; i < 2; ++i) {
            ivec2 q = c + ivec2(i, j);
            if (q.x < limit && q.y < limit) {
                vec4 v = Fetch(tex0, q);
                sum = Merge(sum, raw ? Partial(v) : v);
            }
        }
    }
    return sum;
}

int GridSize() { return int(round(1.0 / fNeighborStep)); }

float4 psStatFirst() { return Gather(2 * Here(), GridSize(), true); }

float4 psStatSum() { return Gather(2 * Here(), GridSize(), false); }

float4 psStatFinal() {
    int g = GridSize();
    vec4 s = Gather(ivec2(0), g, g <= 2);
    float n = float(g * g);
    vec2 mean = s.xy / n;
    float variance = max(s.z / n - dot(mean, mean), 0.0);
    return vec4(mean, fSafeThreshold * sqrt(variance), max(s.w, vf16BitRange.y));
}

float4 psTo16Bit() {
    vec4 stats = Fetch(texStatistics, ivec2(0));
    return PIVEncode16(Fetch(tex0, Here()), stats, vf16BitRange);
}

// ---- outliers -------------------------------------------------------------------------------

float Median(float v[8], int n) {
    for (int i = 1; i < n; ++i) {
        float x = v[i];
        int j = i - 1;
        while (j >= 0 && v[j] > x) {
            v[j + 1] = v[j];
            --j;
        }
        v[j + 1] = x;
    }
    return (n % 2 == 1) ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// A vector is an outlier when it lies farther than the statistics' limit (threshold x the
// field's deviation) from the median of its neighbours. Output: (dx, dy, peak, 1 = outlier).
float4 psClassify() {
    ivec2 c = Here();
    ivec2 s = textureSize(tex0, 0);
    float xs[8];
    float ys[8];
    int n = 0;
    for (int j = -1; j <= 1; ++j) {
        for (int i = -1; i <= 1; ++i) {
            ivec2 q = c + ivec2(i, j);
            if ((i != 0 || j != 0) && q.x >= 0 && q.y >= 0 && q.x < s.x && q.y < s.y) {
                vec4 v = Fetch(tex0, q);
                xs[n] = v.x;
                ys[n] = v.y;
                ++n;
            }
        }
    }
    vec4 v = Fetch(tex0, c);
    float limit = Fetch(texStatistics, ivec2(0)).z;
    bool outlier = false;
    if (n > 0) {
        vec2 median = vec2(Median(xs, n), Median(ys, n));
        outlier = length(v.xy - median) > limit;
    }
    return vec4(v.xyz, outlier ? 1.0 : 0.0);
}

// Outliers become the mean of their valid neighbours, each weighted by 1 / (its squared
// distance from that mean + the measurement error); valid vectors stay.
float4 psReplace() {
    ivec2 c = Here();
    ivec2 s = textureSize(tex0, 0);
    vec4 v = Fetch(tex0, c);
    if (v.w < 0.5) {
        return PIVVector(v.xy, v.z);
    }
    vec3 sum = vec3(0.0);
    float count = 0.0;
    vec3 all = vec3(0.0);
    float allCount = 0.0;
    for (int j = -1; j <= 1; ++j) {
        for (int i = -1; i <= 1; ++i) {
            ivec2 q = c + ivec2(i, j);
            if ((i != 0 || j != 0) && q.x >= 0 && q.y >= 0 && q.x < s.x && q.y < s.y) {
                vec4 u = Fetch(tex0, q);
                all += u.xyz;
                allCount += 1.0;
                if (u.w < 0.5) {
                    sum += u.xyz;
                    count += 1.0;
                }
            }
        }
    }
    if (count < 0.5) {
        return allCount > 0.5 ? PIVVector(all.xy / allCount, all.z / allCount) : PIVVector(v.xy, v.z);
    }
    vec3 mean = sum / count;
    vec3 weighted = vec3(0.0);
    float weights = 0.0;
    for (int j = -1; j <= 1; ++j) {
        for (int i = -1; i <= 1; ++i) {
            ivec2 q = c + ivec2(i, j);
            if ((i != 0 || j != 0) && q.x >= 0 && q.y >= 0 && q.x < s.x && q.y < s.y) {
                vec4 u = Fetch(tex0, q);
                if (u.w < 0.5) {
                    vec2 e = u.xy - mean.xy;
                    float w = 1.0 / (dot(e, e) + fMeasError2);
                    weighted += w * u.xyz;
                    weights += w;
                }
            }
        }
    }
    vec3 r = weighted / weights;
    return PIVVector(r.xy, r.z);
}

// ---- view images ----------------------------------------------------------------------------
// Per vector: length (pixels), rotation dv/dx - du/dy and divergence du/dx + dv/dy (pixels
// per grid step, central differences, one-sided at the edges).

vec3 ViewValues(sampler2D field, ivec2 c) {
    ivec2 s = textureSize(field, 0);
    ivec2 l = max(c - ivec2(1, 0), ivec2(0)), r = min(c + ivec2(1, 0), s - 1);
    ivec2 u = max(c - ivec2(0, 1), ivec2(0)), d = min(c + ivec2(0, 1), s - 1);
    vec2 dx = (Fetch(field, r).xy - Fetch(field, l).xy) / max(float(r.x - l.x), 1.0);
    vec2 dy = (Fetch(field, d).xy - Fetch(field, u).xy) / max(float(d.y - u.y), 1.0);
    return vec3(length(Fetch(field, c).xy), dx.y - dy.x, dx.x + dy.y);
}

float4 psViewValues() { return vec4(ViewValues(tex0, Here()), 0.0); }

// Two reductions at once: the largest magnitudes (target 0) and the sums (target 1).
void psViewReduce(out vec4 c0, out vec4 c1) {
    ivec2 c = 2 * Here();
    ivec2 s = textureSize(tex0, 0);
    c0 = vec4(0.0);
    c1 = vec4(0.0);
    for (int j = 0; j < 2; ++j) {
        for (int i = 0; i < 2; ++i) {
            ivec2 q = min(c + ivec2(i, j), s - 1);
            vec4 v = Fetch(tex0, q);
#ifdef FIRST
            c0 = max(c0, abs(v));
            c1 += v;
#else
            c0 = max(c0, v);
            c1 += Fetch(tex1, q);
#endif
        }
    }
}

vec4 Palette(sampler2D palette, float u) { return vec4(textureLod(palette, vec2(clamp(u, 0.0, 1.0), 0.5), 0.0).rgb, 1.0); }

void psViews(out vec4 c0, out vec4 c1, out vec4 c2) {
    ivec2 c = Here();
#ifdef NORMALISED
    vec3 v = ViewValues(tex4, c);
    ivec2 s = min(textureSize(tex0, 0), ivec2(2));
    vec3 largest = vec3(0.0);
    for (int j = 0; j < s.y; ++j) {
        for (int i = 0; i < s.x; ++i) {
            largest = max(largest, abs(Fetch(tex0, ivec2(i, j)).xyz));
        }
    }
    vec3 k = 1.0 / max(largest, vec3(1e-20));
    c0 = Palette(tex2, v.x * k.x);
    c1 = Palette(tex3, 0.5 + 0.5 * v.y * k.y);
    c2 = Palette(tex3, 0.5 + 0.5 * v.z * k.z);
#else
    vec3 v = ViewValues(tex0, c);
    c0 = Palette(tex1, v.x * fVectorLength);
    c1 = Palette(tex2, 0.5 + v.y * fVectorLength);
    c2 = Palette(tex2, 0.5 + v.z * fVectorLength);
#endif
}
#endif

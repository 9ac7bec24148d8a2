// The palette editor's redraw on the headless GL at the program's window size (1000 x 700).
//
// BM_PaletteEditorRedraw: one frame of the editor (its background, 512 swatches each filled
// and framed, five buttons with their labels) through the modal loop's shapes, beside a bare
// draw of the same 1024 rectangles as one triangle list in a single call through the device.
// Both are finished on the GPU each iteration; ratio_to_bare is the editor's time over the bare
// draw's, from the same iterations.
#include "app/PaletteEditor.h"
#include "platform/framework/GuiRenderer.h"
#include "platform/gfx/Device.h"
#include "platform/gfx/HeadlessContext.h"
#include "platform/gfx/VertexFormat.h"
#include "tests/support/GLTest.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <vector>

namespace {

constexpr std::uint32_t kWidth = 1000, kHeight = 700;

struct Vertex {
    float x, y, z, rhw;
    std::uint32_t color;
};

void AddRect(std::vector<Vertex>& v, const RECT& r, std::uint32_t c, float ox, float oy) {
    const float l = float(r.left) + ox, t = float(r.top) + oy, rr = float(r.right) + ox,
                b = float(r.bottom) + oy;
    const Vertex q[6] = {{l, t, 0, 1, c},  {rr, t, 0, 1, c}, {l, b, 0, 1, c},
                         {rr, t, 0, 1, c}, {rr, b, 0, 1, c}, {l, b, 0, 1, c}};
    v.insert(v.end(), std::begin(q), std::end(q));
}

void BM_PaletteEditorRedraw(benchmark::State& state) {
    std::unique_ptr<gfx::HeadlessContext> context;
    std::unique_ptr<gfx::Device> device;
    std::string error;
    if (!gltest::CreateHeadlessDevice(kWidth, kHeight, &context, &device, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    framework::GuiRenderer::Instance().OnCreateDevice(device.get());
    std::uint8_t colors[256][3], alpha[256];
    for (int i = 0; i < 256; ++i) {
        colors[i][0] = std::uint8_t(i);
        colors[i][1] = std::uint8_t(255 - i);
        colors[i][2] = std::uint8_t(i / 2);
        alpha[i] = std::uint8_t(i);
    }
    PaletteEditor editor;
    editor.Init(colors, alpha);
    const int ox = (int(kWidth) - PaletteEditor::kClientWidth) / 2;
    const int oy = (int(kHeight) - PaletteEditor::kClientHeight) / 2;
    // The same 512 cells, each as its fill and its frame: 1024 rectangles.
    std::vector<Vertex> rects;
    for (int i = 0; i < 256; ++i) {
        for (const PaletteCell* c : {&editor.ColorCell(i), &editor.AlphaCell(i)}) {
            AddRect(rects, c->GetRect(), 0xFF808080u, float(ox), float(oy));
            AddRect(rects, c->GetRect(), 0xFF000000u, float(ox), float(oy));
        }
    }
    editor.DrawFrame(ox, oy); // fonts into the atlas
    device->Finish();
    using clock = std::chrono::steady_clock;
    double editorTime = 0.0, bareTime = 0.0;
    for (auto _ : state) {
        const auto t0 = clock::now();
        editor.DrawFrame(ox, oy);
        device->Finish();
        const auto t1 = clock::now();
        device->SetProgram(0); // the stand-in program: vertex colours
        device->SetFVF(gfx::FVF_XYZRHW | gfx::FVF_DIFFUSE);
        device->DrawPrimitiveUP(gfx::PrimitiveType::TriangleList,
                                std::uint32_t(rects.size() / 3), rects.data(), sizeof(Vertex));
        device->Finish();
        const auto t2 = clock::now();
        editorTime += std::chrono::duration<double>(t1 - t0).count();
        bareTime += std::chrono::duration<double>(t2 - t1).count();
    }
    const double n = double(state.iterations());
    state.counters["editor_us"] = editorTime / n * 1e6;
    state.counters["bare_us"] = bareTime / n * 1e6;
    state.counters["ratio_to_bare"] = bareTime > 0.0 ? editorTime / bareTime : 0.0;
    framework::GuiRenderer::Instance().OnDestroyDevice();
}
BENCHMARK(BM_PaletteEditorRedraw)->MinTime(0.5)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();

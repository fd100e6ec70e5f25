// Shared set-up for tests of the GL layer over the counting GL double.
#pragma once
#include "render/gl/qgl.h"
#include "tests/render/fake_gl.h"

#include <gtest/gtest.h>

struct QglFake : ::testing::Test {
    fake_gl* gl = nullptr;
    void SetUp() override
    {
        gl = &fake_gl_install();
        ASSERT_EQ(qgl_init(), 1);
    }
    void TearDown() override { qgl_shutdown(); }

    // One flat, untextured triangle at board pixel (x, y).
    static void tri(GLenum mode = GL_TRIANGLES, float x = 10, float y = 10)
    {
        const float xy[12] = {x, y, 0, 0, x + 5, y, 0, 0, x, y + 5, 0, 0};
        qglVertexPointer(4, GL_FLOAT, 0, xy);
        qglColorPointer(4, GL_FLOAT, 0, nullptr);
        qglTexCoordPointer(4, GL_FLOAT, 0, nullptr);
        qglDrawArrays(mode, 0, mode == GL_LINES ? 2 : 3);
    }
    static qgl_recording rec() { return qgl_recorded(); }
};

#include "render/tex_atlas.h"
#include "render/tex_cache.h"
#include "tests/render/env_fixture.h"
#include "tests/render/tex_fixture.h"

#include <memory>

// The GL double plus texture ROM images and a fresh texture cache, with
// small atlas pages and no bake budget unless a case's switches say else.
// The switches are read at their first use, once per process: a case that
// depends on them runs in a fresh process (fresh_process.h), and they are
// put back when the case ends.
struct TexFake : QglFake {
    fx::env_switches env;
    std::unique_ptr<TexWorld> world;
    // Switches first: they are read at their first use.
    virtual void switches()
    {
        env.set("ENG_ATLAS_DIM", "1024");
        env.set("ENG_ATLAS_PREALLOC", "1");
        env.set("ENG_TEX_BUDGET", "0");
    }
    void SetUp() override
    {
        switches();
        QglFake::SetUp();
        world = std::make_unique<TexWorld>();
        g_tex_opaque = 1;
        g_tex_page_resets = 0;
        testing::internal::CaptureStderr();
        renderer_texture_init();
        testing::internal::GetCapturedStderr();
    }
};

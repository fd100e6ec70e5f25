// The OpenGL entry points the renderer uses, fetched at run time into one
// table. The program fills it from SDL's lookup; tests fill it from EGL or
// install a counting double in its place. Nothing links GL directly.
#pragma once
// The GL header pulls in <windows.h> for its calling convention unless told
// it; its macros (near, far, min, max, ...) must not reach the renderer.
#if defined(_WIN32) && !defined(APIENTRY)
#define APIENTRY __stdcall
#endif
#include <GL/glcorearb.h>

#include <cstdint>

// The single list behind both the table's fields and its loader, so a new entry point is added
// here alone. Each row gives the pointer type and the name without its gl prefix:
// X(PFNGLCLEARPROC, Clear) yields the field g_gl.Clear and the lookup "glClear". Every row is
// mandatory, because one null lookup fails the whole load, and rows are tried from top to bottom.
// All but the last need the trailing backslash.
#define QGL_API_FUNCS(X)                                                   \
    X(PFNGLENABLEPROC, Enable)                                             \
    X(PFNGLDISABLEPROC, Disable)                                           \
    X(PFNGLACTIVETEXTUREPROC, ActiveTexture)                               \
    X(PFNGLBINDTEXTUREPROC, BindTexture)                                   \
    X(PFNGLBLENDFUNCPROC, BlendFunc)                                       \
    X(PFNGLCOLORMASKPROC, ColorMask)                                       \
    X(PFNGLCLEARPROC, Clear)                                               \
    X(PFNGLCLEARCOLORPROC, ClearColor)                                     \
    X(PFNGLVIEWPORTPROC, Viewport)                                         \
    X(PFNGLSCISSORPROC, Scissor)                                           \
    X(PFNGLTEXPARAMETERIPROC, TexParameteri)                               \
    X(PFNGLTEXIMAGE2DPROC, TexImage2D)                                     \
    X(PFNGLTEXSUBIMAGE2DPROC, TexSubImage2D)                               \
    X(PFNGLTEXSTORAGE3DPROC, TexStorage3D)                                 \
    X(PFNGLTEXSUBIMAGE3DPROC, TexSubImage3D)                               \
    X(PFNGLGENTEXTURESPROC, GenTextures)                                   \
    X(PFNGLDELETETEXTURESPROC, DeleteTextures)                             \
    X(PFNGLGETERRORPROC, GetError)                                         \
    X(PFNGLGETINTEGERVPROC, GetIntegerv)                                   \
    X(PFNGLPIXELSTOREIPROC, PixelStorei)                                   \
    X(PFNGLCREATESHADERPROC, CreateShader)                                 \
    X(PFNGLSHADERSOURCEPROC, ShaderSource)                                 \
    X(PFNGLCOMPILESHADERPROC, CompileShader)                               \
    X(PFNGLGETSHADERIVPROC, GetShaderiv)                                   \
    X(PFNGLGETSHADERINFOLOGPROC, GetShaderInfoLog)                         \
    X(PFNGLDELETESHADERPROC, DeleteShader)                                 \
    X(PFNGLCREATEPROGRAMPROC, CreateProgram)                               \
    X(PFNGLATTACHSHADERPROC, AttachShader)                                 \
    X(PFNGLLINKPROGRAMPROC, LinkProgram)                                   \
    X(PFNGLGETPROGRAMIVPROC, GetProgramiv)                                 \
    X(PFNGLDELETEPROGRAMPROC, DeleteProgram)                               \
    X(PFNGLUSEPROGRAMPROC, UseProgram)                                     \
    X(PFNGLGETUNIFORMLOCATIONPROC, GetUniformLocation)                     \
    X(PFNGLUNIFORMMATRIX4FVPROC, UniformMatrix4fv)                         \
    X(PFNGLUNIFORM1IPROC, Uniform1i)                                       \
    X(PFNGLUNIFORM1FPROC, Uniform1f)                                       \
    X(PFNGLUNIFORM3FPROC, Uniform3f)                                       \
    X(PFNGLUNIFORM4FPROC, Uniform4f)                                       \
    X(PFNGLGENVERTEXARRAYSPROC, GenVertexArrays)                           \
    X(PFNGLBINDVERTEXARRAYPROC, BindVertexArray)                           \
    X(PFNGLDELETEVERTEXARRAYSPROC, DeleteVertexArrays)                     \
    X(PFNGLGENBUFFERSPROC, GenBuffers)                                     \
    X(PFNGLBINDBUFFERPROC, BindBuffer)                                     \
    X(PFNGLBUFFERDATAPROC, BufferData)                                     \
    X(PFNGLDELETEBUFFERSPROC, DeleteBuffers)                               \
    X(PFNGLVERTEXATTRIBPOINTERPROC, VertexAttribPointer)                   \
    X(PFNGLENABLEVERTEXATTRIBARRAYPROC, EnableVertexAttribArray)           \
    X(PFNGLGENSAMPLERSPROC, GenSamplers)                                   \
    X(PFNGLSAMPLERPARAMETERIPROC, SamplerParameteri)                       \
    X(PFNGLBINDSAMPLERPROC, BindSampler)                                   \
    X(PFNGLDELETESAMPLERSPROC, DeleteSamplers)                             \
    X(PFNGLDRAWARRAYSPROC, DrawArrays)                                     \
    X(PFNGLGENFRAMEBUFFERSPROC, GenFramebuffers)                           \
    X(PFNGLBINDFRAMEBUFFERPROC, BindFramebuffer)                           \
    X(PFNGLDELETEFRAMEBUFFERSPROC, DeleteFramebuffers)                     \
    X(PFNGLFRAMEBUFFERTEXTURE2DPROC, FramebufferTexture2D)                 \
    X(PFNGLFRAMEBUFFERTEXTURELAYERPROC, FramebufferTextureLayer)           \
    X(PFNGLCHECKFRAMEBUFFERSTATUSPROC, CheckFramebufferStatus)             \
    X(PFNGLBLITFRAMEBUFFERPROC, BlitFramebuffer)                           \
    X(PFNGLINVALIDATEFRAMEBUFFERPROC, InvalidateFramebuffer)               \
    X(PFNGLGENRENDERBUFFERSPROC, GenRenderbuffers)                         \
    X(PFNGLBINDRENDERBUFFERPROC, BindRenderbuffer)                         \
    X(PFNGLRENDERBUFFERSTORAGEPROC, RenderbufferStorage)                   \
    X(PFNGLFRAMEBUFFERRENDERBUFFERPROC, FramebufferRenderbuffer)           \
    X(PFNGLDELETERENDERBUFFERSPROC, DeleteRenderbuffers)                   \
    X(PFNGLREADPIXELSPROC, ReadPixels)                                     \
    X(PFNGLFINISHPROC, Finish)

// One function pointer per row, in list order. Value-initialising the struct sets them all to
// null, which is how the loader empties the table. A call goes straight through the pointer with
// no null check, so the table must be filled first.
struct qgl_api {
#define QGL_API_FIELD(type, name) type name;
    QGL_API_FUNCS(QGL_API_FIELD)
#undef QGL_API_FIELD
};

// Replaced as a whole by qgl_api_load. Being a global with no initialiser, it starts zeroed, so
// its pointers are null until something fills it.
extern qgl_api g_gl;

using qgl_proc_lookup = void* (*)(const char* name);

// Fills g_gl from the lookup. False, with one log line naming the first
// missing entry point, when any is absent; the table is then left empty.
bool qgl_api_load(qgl_proc_lookup lookup);

// Fixed-function names that the core header no longer carries.
enum : GLenum {
    // A core context rejects this draw mode with GL_INVALID_ENUM, so it must not reach
    // g_gl.DrawArrays unconverted. A quad 0, 1, 2, 3 can be drawn as triangles 0, 1, 2 and 0, 2,
    // 3.
    QGL_QUADS = 0x0007,
    // Not a core draw mode either. A convex polygon of n vertices takes n - 2 triangles fanned
    // from its first, so 5 vertices make 3.
    QGL_POLYGON = 0x0009,
    // Not a core capability: g_gl.Enable would raise GL_INVALID_ENUM for it. In a core context the
    // test has to be done by a shader that discards fragments.
    QGL_ALPHA_TEST = 0x0BC0,
    QGL_MODELVIEW = 0x1700,
    // The same number as GL_TEXTURE, which also names the bound texture as a combiner source; only
    // the parameter it is passed for tells the uses apart.
    QGL_TEXTURE_MATRIX_MODE = 0x1702,
    QGL_MODULATE = 0x2100,
    QGL_TEXTURE_ENV_MODE = 0x2200,
    QGL_TEXTURE_ENV_COLOR = 0x2201,
    QGL_TEXTURE_ENV = 0x2300,
    QGL_COMBINE = 0x8570,
    QGL_COMBINE_RGB = 0x8571,
    QGL_COMBINE_ALPHA = 0x8572,
    // Multiplies the combined RGB before it is clamped to 1: at a scale of 2, 0.4 becomes 0.8 and
    // 0.7 becomes 1. Fixed-function GL accepts only 1, 2 and 4.
    QGL_RGB_SCALE = 0x8573,
    // Mixes sources 0 and 1 by source 2, as s0 * s2 + s1 * (1 - s2). With 0.8, 0.4 and 0.25 that
    // is 0.2 + 0.3 = 0.5.
    QGL_INTERPOLATE = 0x8575,
    QGL_CONSTANT = 0x8576,
    QGL_PRIMARY_COLOR = 0x8577,
    // The result of the preceding texture unit; unit 0 has none, so there it means the primary
    // colour.
    QGL_PREVIOUS = 0x8578,
    // Sources count up from here, and the alpha version of each is 8 higher: 0x8580 + 8 = 0x8588.
    // Operands sit 0x10 above their sources, at 0x8590 and 0x8598.
    QGL_SOURCE0_RGB = 0x8580,
    QGL_SOURCE1_RGB = 0x8581,
    QGL_SOURCE2_RGB = 0x8582,
    QGL_SOURCE0_ALPHA = 0x8588,
    QGL_SOURCE1_ALPHA = 0x8589,
    QGL_OPERAND0_RGB = 0x8590,
    QGL_OPERAND1_RGB = 0x8591,
    QGL_OPERAND2_RGB = 0x8592,
    QGL_OPERAND0_ALPHA = 0x8598,
};

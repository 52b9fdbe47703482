/*
 * Draws a frame of ImGui's draw data in few GL calls by giving each vertex the number of its clip
 * box, so commands with different clip boxes can share one draw. The vertex shader turns that
 * number into a viewport index, and the viewports differ only in their scissor boxes. init()
 * checks that the driver can do this and makes the programs, the white texture and the vertex
 * array; draw() has the commands batched, uploads the vertices and issues the draws; shutdown()
 * deletes the GL objects. All of it needs the GL context to be current.
 */
#include "platform/window/batch_renderer.hpp"

#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace ks_platform::window {

namespace {

// ImGui's shaders: the same arithmetic for position, texture and colour,
// and the viewport (whose scissor box the vertex names) picked.
constexpr const char* VERTEX_SHADER =
    "#extension GL_ARB_shader_viewport_layer_array : require\n"
    "uniform mat4 ProjMtx;\n"
    "in vec2 Position;\n"
    "in vec2 UV;\n"
    "in vec4 Color;\n"
    "in float Box;\n"
    "out vec2 Frag_UV;\n"
    "out vec4 Frag_Color;\n"
    "void main()\n"
    "{\n"
    "    Frag_UV = UV;\n"
    "    Frag_Color = Color;\n"
    "    gl_ViewportIndex = int(Box);\n"
    "    gl_Position = ProjMtx * vec4(Position.xy,0,1);\n"
    "}\n";

// The texture's value scales the vertex colour, so a white texel (1, 1, 1, 1) leaves the colour as
// it is. The solid shader relies on that equality.
constexpr const char* FRAGMENT_SHADER =
    "uniform sampler2D Texture;\n"
    "in vec2 Frag_UV;\n"
    "in vec4 Frag_Color;\n"
    "out vec4 Out_Color;\n"
    "void main()\n"
    "{\n"
    "    Out_Color = Frag_Color * texture(Texture, Frag_UV.st);\n"
    "}\n";

// For solid colours: what the texture's white pixel gives is the colour
// itself, and the software renderer spends a good part of each pixel on
// reading a texture.
constexpr const char* SOLID_FRAGMENT_SHADER =
    "in vec4 Frag_Color;\n"
    "out vec4 Out_Color;\n"
    "void main()\n"
    "{\n"
    "    Out_Color = Frag_Color;\n"
    "}\n";

// Lets a vertex shader write gl_ViewportIndex, which otherwise takes a geometry shader.
constexpr const char* EXTENSION = "GL_ARB_shader_viewport_layer_array";

}  // namespace

// The GL functions, looked up at run time, and the objects made with them. It has no destructor
// that deletes those objects: they go in shutdown(), while the context is still there.
struct BatchRenderer::Gl {
    PFNGLCREATESHADERPROC create_shader = nullptr;
    PFNGLSHADERSOURCEPROC shader_source = nullptr;
    PFNGLCOMPILESHADERPROC compile_shader = nullptr;
    PFNGLGETSHADERIVPROC shader_iv = nullptr;
    PFNGLDELETESHADERPROC delete_shader = nullptr;
    PFNGLCREATEPROGRAMPROC create_program = nullptr;
    PFNGLATTACHSHADERPROC attach_shader = nullptr;
    PFNGLBINDATTRIBLOCATIONPROC bind_attrib = nullptr;
    PFNGLLINKPROGRAMPROC link_program = nullptr;
    PFNGLGETPROGRAMIVPROC program_iv = nullptr;
    PFNGLDELETEPROGRAMPROC delete_program = nullptr;
    PFNGLGETUNIFORMLOCATIONPROC uniform_location = nullptr;
    PFNGLUSEPROGRAMPROC use_program = nullptr;
    PFNGLUNIFORM1IPROC uniform_1i = nullptr;
    PFNGLUNIFORMMATRIX4FVPROC uniform_matrix = nullptr;
    PFNGLGENVERTEXARRAYSPROC gen_arrays = nullptr;
    PFNGLBINDVERTEXARRAYPROC bind_array = nullptr;
    PFNGLDELETEVERTEXARRAYSPROC delete_arrays = nullptr;
    PFNGLGENBUFFERSPROC gen_buffers = nullptr;
    PFNGLBINDBUFFERPROC bind_buffer = nullptr;
    PFNGLBUFFERDATAPROC buffer_data = nullptr;
    PFNGLBUFFERSUBDATAPROC buffer_sub_data = nullptr;
    PFNGLDELETEBUFFERSPROC delete_buffers = nullptr;
    PFNGLVERTEXATTRIBPOINTERPROC attrib_pointer = nullptr;
    PFNGLENABLEVERTEXATTRIBARRAYPROC enable_attrib = nullptr;
    PFNGLBLENDEQUATIONPROC blend_equation = nullptr;
    PFNGLBLENDFUNCSEPARATEPROC blend_func = nullptr;
    PFNGLACTIVETEXTUREPROC active_texture = nullptr;
    PFNGLSCISSORARRAYVPROC scissor_array = nullptr;
    PFNGLGETSTRINGIPROC string_i = nullptr;

    struct Program {
        GLuint id = 0;
        // -1 is GL's answer for a uniform the program does not have, as with `texture` in the
        // solid program, which samples nothing.
        GLint projection = -1;
        GLint texture = -1;
        // Uniform values belong to the program and survive a switch to another one, so this copy
        // stays true for as long as use() is the only place that sets them.
        std::array<float, 16> projected{};  // the projection last set
        bool set = false;  // its uniforms hold `projected`
    };
    Program textured;
    Program solid;
    GLuint white = 0;  // a texel of white: what solid colours are drawn with
    GLuint array = 0;
    GLuint buffer = 0;
    std::size_t capacity = 0;  // the vertex buffer's size in bytes

    template <typename F>
    bool load(Loader loader, F& into, const char* name) {
        into = reinterpret_cast<F>(loader(name));
        return into != nullptr;
    }

    // Stops at the first function the loader does not find; init() then fails before it has made
    // any GL object.
    bool load_all(Loader l) {
        return load(l, create_shader, "glCreateShader") &&
               load(l, shader_source, "glShaderSource") &&
               load(l, compile_shader, "glCompileShader") && load(l, shader_iv, "glGetShaderiv") &&
               load(l, delete_shader, "glDeleteShader") &&
               load(l, create_program, "glCreateProgram") &&
               load(l, attach_shader, "glAttachShader") &&
               load(l, bind_attrib, "glBindAttribLocation") &&
               load(l, link_program, "glLinkProgram") && load(l, program_iv, "glGetProgramiv") &&
               load(l, delete_program, "glDeleteProgram") &&
               load(l, uniform_location, "glGetUniformLocation") &&
               load(l, use_program, "glUseProgram") && load(l, uniform_1i, "glUniform1i") &&
               load(l, uniform_matrix, "glUniformMatrix4fv") &&
               load(l, gen_arrays, "glGenVertexArrays") &&
               load(l, bind_array, "glBindVertexArray") &&
               load(l, delete_arrays, "glDeleteVertexArrays") &&
               load(l, gen_buffers, "glGenBuffers") && load(l, bind_buffer, "glBindBuffer") &&
               load(l, buffer_data, "glBufferData") &&
               load(l, buffer_sub_data, "glBufferSubData") &&
               load(l, delete_buffers, "glDeleteBuffers") &&
               load(l, attrib_pointer, "glVertexAttribPointer") &&
               load(l, enable_attrib, "glEnableVertexAttribArray") &&
               load(l, blend_equation, "glBlendEquation") &&
               load(l, blend_func, "glBlendFuncSeparate") &&
               load(l, active_texture, "glActiveTexture") &&
               load(l, scissor_array, "glScissorArrayv") && load(l, string_i, "glGetStringi");
    }

    // Hands GL two strings, the version line and the body, which it reads as one source. The
    // version must end in a newline, as the vertex body opens with an #extension line of its own.
    // Gives 0 when the shader does not compile, with nothing left to delete.
    GLuint compile(GLenum kind, const std::string& version, const char* body) {
        const GLuint shader = create_shader(kind);
        const GLchar* parts[] = {version.c_str(), body};
        shader_source(shader, 2, parts, nullptr);
        compile_shader(shader);
        GLint ok = GL_FALSE;
        shader_iv(shader, GL_COMPILE_STATUS, &ok);
        if (ok == GL_TRUE) return shader;
        delete_shader(shader);
        return 0;
    }

    // The program of ImGui's vertex shader and `fragment_body`; 0 when it
    // does not build.
    GLuint link(const std::string& version, const char* fragment_body) {
        const GLuint vertex = compile(GL_VERTEX_SHADER, version, VERTEX_SHADER);
        const GLuint fragment = compile(GL_FRAGMENT_SHADER, version, fragment_body);
        // One may have compiled and the other not, so each is deleted on its own.
        if (vertex == 0 || fragment == 0) {
            if (vertex != 0) delete_shader(vertex);
            if (fragment != 0) delete_shader(fragment);
            return 0;
        }
        const GLuint program = create_program();
        attach_shader(program, vertex);
        attach_shader(program, fragment);
        // Locations take effect only at linking, so they are bound before it. Both programs get
        // the same numbers, which match the pointers set in init(), so one vertex array serves
        // both.
        bind_attrib(program, 0, "Position");
        bind_attrib(program, 1, "UV");
        bind_attrib(program, 2, "Color");
        bind_attrib(program, 3, "Box");
        link_program(program);
        // GL keeps a deleted shader while it is attached to a program, so these two go when the
        // program does.
        delete_shader(vertex);
        delete_shader(fragment);
        GLint linked = GL_FALSE;
        program_iv(program, GL_LINK_STATUS, &linked);
        if (linked == GL_TRUE) return program;
        delete_program(program);
        return 0;
    }

    Program program_of(GLuint id) {
        return {id, uniform_location(id, "ProjMtx"), uniform_location(id, "Texture")};
    }

    // Makes `p` current with `projection` (its texture unit 0).
    void use(Program& p, const std::array<float, 16>& projection) {
        // Comes before the early return and the uniforms: glUniform calls act on the current
        // program. With an unchanged projection, as in most frames of a window that keeps its
        // size, this call is all that is done.
        use_program(p.id);
        if (p.set && p.projected == projection) return;
        if (p.texture >= 0) uniform_1i(p.texture, 0);
        uniform_matrix(p.projection, 1, GL_FALSE, projection.data());
        p.projected = projection;
        p.set = true;
    }
};

BatchRenderer::BatchRenderer() = default;

BatchRenderer::~BatchRenderer() = default;

// Returns false when the driver lacks something the batches need. `gl_` is set only at the very
// end, so draw() and shutdown() see either a complete set of objects or none.
bool BatchRenderer::init(Loader load, const char* glsl_version) {
    auto gl = std::make_unique<Gl>();
    if (load == nullptr || !gl->load_all(load)) return false;
    GLint viewports = 0;
    glGetIntegerv(GL_MAX_VIEWPORTS, &viewports);
    // A draw may use up to BOXES_A_DRAW clip boxes, and each takes a viewport of its own.
    if (viewports < gui::BOXES_A_DRAW) return false;
    GLint extensions = 0;
    glGetIntegerv(GL_NUM_EXTENSIONS, &extensions);
    bool picks_viewport = false;
    for (GLint e = 0; e < extensions && !picks_viewport; ++e) {
        const auto* name =
            reinterpret_cast<const char*>(gl->string_i(GL_EXTENSIONS, static_cast<GLuint>(e)));
        picks_viewport = name != nullptr && std::string_view(name) == EXTENSION;
    }
    if (!picks_viewport) return false;
    // The #version line has to come first in a shader. Without a version given this is an empty
    // line, and GL then assumes its default version.
    const std::string version = std::string(glsl_version != nullptr ? glsl_version : "") + "\n";
    const GLuint program = gl->link(version, FRAGMENT_SHADER);
    if (program == 0) return false;
    gl->textured = gl->program_of(program);
    // Without it solid colours are drawn as the rest are.
    if (const GLuint solid = gl->link(version, SOLID_FRAGMENT_SHADER); solid != 0) {
        gl->solid = gl->program_of(solid);
        // The caller's texture binding is kept and put back after the white texel is made.
        GLint bound = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        glGenTextures(1, &gl->white);
        glBindTexture(GL_TEXTURE_2D, gl->white);
        // The default minifying filter reads mipmaps; this texture has a single level and would
        // count as incomplete, so it would not sample as white.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        // All four bytes are equal, so the texel is opaque white in either byte order.
        const std::uint32_t texel = 0xFFFFFFFFu;
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, &texel);
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
    }
    gl->gen_arrays(1, &gl->array);
    gl->gen_buffers(1, &gl->buffer);
    // The buffer must be bound before the pointers are set: each attribute records the array
    // buffer bound at that moment, and the vertex array keeps it for draw().
    gl->bind_array(gl->array);
    gl->bind_buffer(GL_ARRAY_BUFFER, gl->buffer);
    constexpr auto stride = static_cast<GLsizei>(sizeof(gui::BoxedVertex));
    const auto at = [](std::size_t offset) { return reinterpret_cast<const void*>(offset); };
    for (GLuint a = 0; a < 4; ++a) gl->enable_attrib(a);
    gl->attrib_pointer(0, 2, GL_FLOAT, GL_FALSE, stride, at(offsetof(gui::BoxedVertex, x)));
    gl->attrib_pointer(1, 2, GL_FLOAT, GL_FALSE, stride, at(offsetof(gui::BoxedVertex, u)));
    // Four bytes read as fractions of 255: 255 reaches the shader as 1.0 and 51 as 0.2.
    gl->attrib_pointer(2, 4, GL_UNSIGNED_BYTE, GL_TRUE, stride,
                       at(offsetof(gui::BoxedVertex, colour)));
    // The box number travels as a float and the shader turns it back into an int. The vertices of
    // a triangle should carry the same one, since a triangle goes to a single viewport.
    gl->attrib_pointer(3, 1, GL_FLOAT, GL_FALSE, stride, at(offsetof(gui::BoxedVertex, box)));
    gl->bind_array(0);
    gl->bind_buffer(GL_ARRAY_BUFFER, 0);
    gl_ = std::move(gl);
    return true;
}

// Must run while the context is current. A second call, or one after a failed init(), does
// nothing.
void BatchRenderer::shutdown() {
    if (!gl_) return;
    gl_->delete_buffers(1, &gl_->buffer);
    gl_->delete_arrays(1, &gl_->array);
    gl_->delete_program(gl_->textured.id);
    if (gl_->solid.id != 0) gl_->delete_program(gl_->solid.id);
    if (gl_->white != 0) glDeleteTextures(1, &gl_->white);
    gl_.reset();
}

// The GL name of the white texel as a texture id, or null when the solid program did not build.
// Commands drawn with this id are the ones draw() gives to the solid program.
ImTextureID BatchRenderer::solid_texture() const {
    if (!gl_ || gl_->white == 0) return nullptr;
    return reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(gl_->white));
}

int BatchRenderer::last_draws() const {
    return last_draws_;
}

// Every false return comes before this method's first GL call, so the caller can still draw the
// frame another way. A frame with nothing to draw counts as drawn.
bool BatchRenderer::draw(const ImDrawData& data, int width, int height) {
    last_draws_ = 0;
    if (!gl_ || width <= 0 || height <= 0) return false;
    if (!gui::batch_commands(data, height, batches_)) return false;
    if (batches_.draws.empty()) return true;
    Gl& gl = *gl_;
    // The projection ImGui's renderer sets: its space from DisplayPos, over
    // DisplaySize, top row first.
    const float L = data.DisplayPos.x;
    // T - B is negative, which turns the y axis over. With DisplayPos (0, 0) and DisplaySize 800
    // by 600, x = 0 gives -1 and x = 800 gives 2 - 1 = 1; y = 0 gives 1, the top, and y = 600
    // gives -2 + 1 = -1.
    const float R = data.DisplayPos.x + data.DisplaySize.x;
    const float T = data.DisplayPos.y;
    const float B = data.DisplayPos.y + data.DisplaySize.y;
    // Each row written here is a column of the matrix, the order glUniformMatrix4fv expects when
    // told not to transpose.
    const float projection[4][4] = {
        {2.0f / (R - L), 0.0f, 0.0f, 0.0f},
        {0.0f, 2.0f / (T - B), 0.0f, 0.0f},
        {0.0f, 0.0f, -1.0f, 0.0f},
        {(R + L) / (L - R), (T + B) / (B - T), 0.0f, 1.0f},
    };
    // Sets every viewport to the same rectangle, so the index a vertex picks changes its scissor
    // box and not its position.
    glViewport(0, 0, width, height);
    // Set each frame, though the program, vertex array and blending stay
    // from the last one (nothing else draws with them but ImGui's renderer,
    // which puts back what it changes): the driver does nothing for a state
    // set to what it holds already.
    glEnable(GL_BLEND);
    gl.blend_equation(GL_FUNC_ADD);
    // Colour is mixed by the source's alpha, while alpha itself adds up: 0.5 drawn over 0.5 gives
    // 0.5 + 0.5 * 0.5 = 0.75.
    gl.blend_func(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glDisable(GL_CULL_FACE);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_STENCIL_TEST);
    // Without an index this turns the test on for all viewports, as the draws need.
    glEnable(GL_SCISSOR_TEST);
    std::array<float, 16> flat{};
    std::memcpy(flat.data(), &projection[0][0], sizeof flat);
    const ImTextureID solid = solid_texture();
    // Null at the start, so the first draw of a frame calls use() whatever program is current.
    const Gl::Program* current = nullptr;
    gl.active_texture(GL_TEXTURE0);
    gl.bind_array(gl.array);
    gl.bind_buffer(GL_ARRAY_BUFFER, gl.buffer);
    // The buffer grows to the most vertices a frame has drawn and is
    // filled in place after: no storage made and freed each frame.
    const std::size_t bytes = batches_.vertices.size() * sizeof(gui::BoxedVertex);
    // Grows to at least double, so a slowly rising vertex count does not reallocate each frame:
    // from 1000 bytes, a need of 1200 makes it 2000 and a need of 5000 makes it 5000. The null
    // pointer only reserves the storage; the call below fills it.
    if (bytes > gl.capacity) {
        gl.capacity = std::max(bytes, 2 * gl.capacity);
        gl.buffer_data(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(gl.capacity), nullptr,
                       GL_STREAM_DRAW);
    }
    gl.buffer_sub_data(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(bytes),
                       batches_.vertices.data());
    // Four numbers a box, in the order glScissorArrayv reads them: x, y, width, height. Entries
    // past a draw's own count may be left from an earlier draw and are not passed on.
    std::array<GLint, 4 * gui::BOXES_A_DRAW> boxes{};
    for (const gui::BoxedDraw& d : batches_.draws) {
        for (int b = 0; b < d.boxes; ++b) {
            boxes[4 * b] = d.box[b].x;
            boxes[4 * b + 1] = d.box[b].y;
            boxes[4 * b + 2] = d.box[b].width;
            boxes[4 * b + 3] = d.box[b].height;
        }
        // Starts at viewport 0, so box b of the draw is the scissor box of viewport b, the number
        // its vertices carry. It is set anew for each draw because the numbering starts again with
        // each.
        gl.scissor_array(0, d.boxes, boxes.data());
        // The null check matters: without a solid program, a draw whose texture is null would
        // otherwise match and pick a program that was never built.
        Gl::Program& program = solid != nullptr && d.texture == solid ? gl.solid : gl.textured;
        if (current != &program) {
            gl.use(program, flat);
            current = &program;
        }
        // The solid program samples nothing, so its draws leave the texture binding alone.
        if (&program == &gl.textured)
            glBindTexture(GL_TEXTURE_2D,
                          static_cast<GLuint>(reinterpret_cast<std::intptr_t>(d.texture)));
        glDrawArrays(GL_TRIANGLES, d.first, d.count);
    }
    last_draws_ = static_cast<int>(batches_.draws.size());
    // Left on, the last draw's boxes would also clip what is done afterwards, glClear included.
    glDisable(GL_SCISSOR_TEST);
    return true;
}

}  // namespace ks_platform::window

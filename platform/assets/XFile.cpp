// Reading .x meshes through Assimp.
//
// Assimp's .x importer turns the file into its own right-handed convention: it negates z of
// positions, normals and frame matrices, reverses every polygon's index order and replaces v by
// 1 - v. We undo each of these steps so the mesh arrives as written (v may differ from the file
// by one float rounding step, since 1 - (1 - v) is not always v). The importer also gives every
// face corner its own vertex and splits a mesh by material; we share identical vertices again
// and merge all meshes into one, the material index becoming the face's attribute id.
#include "platform/assets/MeshData.h"
#include "platform/assets/Status.h"
#include "platform/gfx/VertexFormat.h"
#include "platform/os/Paths.h"

#include <algorithm>
#include <assimp/Importer.hpp>
#include <assimp/material.h>
#include <assimp/scene.h>
#include <cstring>
#include <fmt/format.h>
#include <fstream>
#include <string_view>
#include <unordered_map>

namespace assets {

namespace {

// Stores the message when the caller asked for one (error may be null) and hands hr back, so a
// failing path can be a single return statement.
HRESULT Fail(std::string* error, HRESULT hr, const std::string& what) {
    if (error) {
        *error = what;
    }
    return hr;
}

// Conjugation by diag(1, 1, -1, 1): the importer's handedness change of a matrix, which is its
// own inverse.
aiMatrix4x4 FlipZ(aiMatrix4x4 m) {
    // The third row and the third column change sign. c3 lies in both, so its two sign changes
    // cancel and it is left out. A translation of (1, 2, 5), held in a4, b4 and c4, becomes (1, 2,
    // -5).
    m.a3 = -m.a3;
    m.b3 = -m.b3;
    m.c1 = -m.c1;
    m.c2 = -m.c2;
    m.c4 = -m.c4;
    m.d3 = -m.d3;
    return m;
}

// One use of a mesh by a node. The mesh pointer leads into the scene that the importer owns, so a
// record is valid while the importer lives. The identity flag lets the vertex code skip the
// transform, which also spares the normals a needless renormalising.
struct Placed {
    const aiMesh* mesh;
    aiMatrix4x4 transform; // file convention, column-vector form
    bool identity;
};

// Walks the node tree depth first and adds one record per mesh reference, so a mesh named by two
// nodes is placed twice, once under each node's transform.
void Collect(const aiScene* scene, const aiNode* node, const aiMatrix4x4& parent,
             std::vector<Placed>& out) {
    // FlipZ(A) * FlipZ(B) equals FlipZ(A * B), because the flip is its own inverse. Flipping the
    // local matrices one by one is therefore enough; parent is already in the file's convention
    // and must not be flipped again.
    const aiMatrix4x4 global = parent * FlipZ(node->mTransformation);
    for (unsigned i = 0; i < node->mNumMeshes; ++i) {
        if (node->mMeshes[i] < scene->mNumMeshes) {
            out.push_back({scene->mMeshes[node->mMeshes[i]], global, global.IsIdentity()});
        }
    }
    for (unsigned i = 0; i < node->mNumChildren; ++i) {
        Collect(scene, node->mChildren[i], global, out);
    }
}

// Rounds to the nearest step and clamps: 0.5 gives 127.5 + 0.5 = 128, and values of 1 and above
// give 255.
std::uint8_t ToByte(float v) {
    // The comparison is negated so that NaN ends here too. With v <= 0.0f, which is false for NaN,
    // it would go on to the cast below.
    if (!(v > 0.0f)) {
        return 0;
    }
    return v >= 1.0f ? 255 : static_cast<std::uint8_t>(v * 255.0f + 0.5f);
}

math::Color ToColor(const aiColor4D& c) { return {c.r, c.g, c.b, c.a}; }

// The list keeps the scene's order, so a face's attribute id, which is the scene's material index,
// is also a position in this list.
void ReadMaterials(const aiScene* scene, std::vector<Material>& materials) {
    materials.clear();
    for (unsigned i = 0; i < scene->mNumMaterials; ++i) {
        const aiMaterial* m = scene->mMaterials[i];
        Material mat;
        // These starting values remain where the material lacks a key, since a failed Get leaves
        // its output alone: white diffuse, black specular and emissive, power 0.
        aiColor4D diffuse(1, 1, 1, 1);
        aiColor3D specular(0, 0, 0), emissive(0, 0, 0);
        float power = 0.0f;
        m->Get(AI_MATKEY_COLOR_DIFFUSE, diffuse);
        m->Get(AI_MATKEY_COLOR_SPECULAR, specular);
        m->Get(AI_MATKEY_COLOR_EMISSIVE, emissive);
        m->Get(AI_MATKEY_SHININESS, power);
        mat.Diffuse = ToColor(diffuse);
        mat.Specular = {specular.r, specular.g, specular.b, 1.0f};
        mat.Emissive = {emissive.r, emissive.g, emissive.b, 1.0f};
        mat.Power = power;
        aiString texture;
        if (m->GetTexture(aiTextureType_DIFFUSE, 0, &texture) == AI_SUCCESS) {
            mat.TextureFilename = texture.C_Str();
        }
        materials.push_back(std::move(mat));
    }
}

// Assimp's text parser trusts the file: a stray byte in place of a brace, or a negative index
// in a face list, crashes it, and face or vertex indices out of range are dropped silently.
// Text files are therefore checked first, token by token: only printable ASCII outside
// comments and strings, braces that balance, and in the mesh templates counts that fit the
// data and indices within their lists. Binary and compressed files go to the importer as
// they are.
class TextCheck {
public:
    // Keeps pointers into the caller's buffer, which must outlive the check. Run steps over a
    // 16-byte header without testing, so size must be at least 16.
    TextCheck(const std::uint8_t* data, std::size_t size) : m_p(data), m_end(data + size) {}

    // Makes one pass over the tokens. For the mesh templates, a Check method reads the block's
    // leading data from the same cursor, and the loop then carries on with the nested blocks and
    // the closing brace. The cursor is not reset, so an object serves for one run.
    bool Run(std::string& why) {
        m_p += 16;                        // "xof 0303txt 0032"
        std::vector<std::string> pending; // words since the last brace or separator
        long depth = 0;
        std::vector<std::uint64_t> meshVertices; // per open Mesh block: its vertex count
        // Runs parallel to meshVertices and holds the brace depth inside each open Mesh block, so
        // that its closing brace can be told from those of nested blocks.
        std::vector<long> meshDepth;
        Token t;
        while (Next(t)) {
            if (t.kind == Token::Open) {
                ++depth;
                // In "Mesh Body {" the collected words are Mesh and Body, so the front one is the
                // template. A declaration such as "template Mesh {" has "template" in front and is
                // not taken for mesh data.
                const std::string tmpl = pending.empty() ? "" : pending.front();
                pending.clear();
                if (tmpl == "Mesh") {
                    std::uint64_t vertices = 0;
                    if (!CheckMesh(vertices)) {
                        break;
                    }
                    // Remembered as the limit for the vertex indices of a MeshVertexColors block
                    // nested in this mesh. Outside a Mesh that limit is 0, which no index passes.
                    meshVertices.push_back(vertices);
                    meshDepth.push_back(depth);
                } else if (tmpl == "MeshNormals" && !CheckMeshNormals()) {
                    break;
                } else if (tmpl == "MeshMaterialList" && !CheckMaterialList()) {
                    break;
                } else if (tmpl == "MeshVertexColors" &&
                           !CheckVertexColors(meshVertices.empty() ? 0 : meshVertices.back())) {
                    break;
                } else if (tmpl == "MeshTextureCoords" && !CheckCount("texture coordinates", 2)) {
                    break;
                }
            } else if (t.kind == Token::Close) {
                pending.clear();
                // Compared before depth drops: a Mesh whose brace raised depth to 2 recorded 2,
                // and depth is still 2 when its own closing brace arrives.
                if (!meshDepth.empty() && meshDepth.back() == depth) {
                    meshDepth.pop_back();
                    meshVertices.pop_back();
                }
                if (--depth < 0) {
                    m_why = "'}' without '{'";
                    break;
                }
            } else if (t.kind == Token::Word) {
                pending.push_back(t.text);
            } else {
                pending.clear();
            }
        }
        // An earlier fault takes precedence, because depth is then nonzero merely from stopping in
        // the middle of a block.
        if (m_why.empty() && depth != 0) {
            m_why = fmt::format("{} unclosed '{{'", depth);
        }
        if (!m_why.empty()) {
            why = fmt::format("line {}: {}", m_line, m_why);
            return false;
        }
        return true;
    }

private:
    struct Token {
        enum Kind { Word, String, Open, Close, Separator, End } kind = End;
        std::string text;
    };

    // Reads one token and moves past it. False means the end of the data or a fault, and m_why
    // tells the two apart. Once m_why is set, further calls return false as well, so nested checks
    // unwind without reading on. The text is filled in for words, not for strings.
    bool Next(Token& t) {
        while (m_p < m_end) {
            const std::uint8_t c = *m_p;
            if (c == '\n') {
                ++m_line;
                ++m_p;
            } else if (c == ' ' || c == '\t' || c == '\r') {
                ++m_p;
            } else if (c == '#' || (c == '/' && m_p + 1 < m_end && m_p[1] == '/')) {
                // Stops at the newline, not behind it, so that the branch above still counts the
                // line.
                while (m_p < m_end && *m_p != '\n') {
                    ++m_p;
                }
            } else {
                break;
            }
        }
        if (m_p >= m_end || !m_why.empty()) {
            t.kind = Token::End;
            return false;
        }
        const std::uint8_t c = *m_p;
        t.text.clear();
        if (c == '{' || c == '}' || c == ';' || c == ',') {
            t.kind = c == '{' ? Token::Open : c == '}' ? Token::Close : Token::Separator;
            ++m_p;
            return true;
        }
        if (c == '"') {
            ++m_p;
            // A string may hold other bytes freely but cannot span lines. Stopping at the newline
            // reports a missing quote on its own line instead of swallowing text up to some later
            // quote.
            while (m_p < m_end && *m_p != '"' && *m_p != '\n') {
                ++m_p;
            }
            if (m_p >= m_end || *m_p != '"') {
                m_why = "unterminated string";
                return false;
            }
            ++m_p;
            t.kind = Token::String;
            return true;
        }
        // The first byte here is no blank, brace, separator or quote, so the loop either takes at
        // least one character or reports a fault; the scan cannot stall.
        while (m_p < m_end) {
            const std::uint8_t w = *m_p;
            if (w == '{' || w == '}' || w == ';' || w == ',' || w == '"' || w == ' ' || w == '\t' ||
                w == '\r' || w == '\n') {
                break;
            }
            if (w < 0x21 || w > 0x7E) {
                m_why = fmt::format("byte 0x{:02X} outside a string", w);
                return false;
            }
            t.text += static_cast<char>(w);
            ++m_p;
        }
        t.kind = Token::Word;
        return true;
    }

    // The next data word of a template, skipping separators; false at a brace or the end.
    bool NextValue(std::string& text) {
        // The kind and number of separators do not matter: "1;2", "1,2" and "1;;2" yield the same
        // two values.
        Token t;
        while (Next(t)) {
            if (t.kind == Token::Separator) {
                continue;
            }
            if (t.kind == Token::Word) {
                text = t.text;
                return true;
            }
            break;
        }
        if (m_why.empty()) {
            m_why = "the data of a mesh block ends early";
        }
        return false;
    }

    // Reads a plain decimal number below limit, the limit itself being refused. For an index the
    // limit is the length of its list: with 4 vertices, 3 passes and 4 fails.
    bool Integer(const char* what, std::uint64_t limit, std::uint64_t& value) {
        std::string text;
        if (!NextValue(text)) {
            return false;
        }
        value = 0;
        // Accepting digits alone turns away minus signs and decimal points. The cap of ten digits
        // keeps std::stoull from throwing, as 9999999999 fits easily in 64 bits.
        if (text.empty() || text.size() > 10 || !std::all_of(text.begin(), text.end(), [](char ch) {
                return ch >= '0' && ch <= '9';
            })) {
            m_why = fmt::format("{} '{}' is not a count or index", what, text);
            return false;
        }
        value = std::stoull(text);
        if (value >= limit) {
            m_why = fmt::format("{} {} is out of range (limit {})", what, value, limit);
            return false;
        }
        return true;
    }

    // Steps over values without testing that they are numbers. What it does establish is that they
    // exist: a brace, a string or the end of the data before the last one is a fault.
    bool Skip(std::uint64_t values) {
        std::string text;
        for (std::uint64_t i = 0; i < values; ++i) {
            if (!NextValue(text)) {
                return false;
            }
        }
        return true;
    }

    // A vertex list of `floats` per entry, then polygons indexing it.
    bool CheckIndexedList(const char* what, std::uint32_t floats, std::uint64_t& count) {
        // Integer bounds count before the multiplication, so the product cannot overflow. A count
        // of 4 with 3 floats per entry requires twelve words before the next brace.
        if (!Integer(what, kMaxCount, count) || !Skip(count * floats)) {
            return false;
        }
        std::uint64_t faces = 0;
        if (!Integer("face count", kMaxCount, faces)) {
            return false;
        }
        for (std::uint64_t f = 0; f < faces; ++f) {
            std::uint64_t corners = 0, index = 0;
            // At most 65535 corners pass. Counts below 3 pass too and are left to the face loop in
            // ReadMeshXMemory.
            if (!Integer("corner count", 1u << 16, corners)) {
                return false;
            }
            for (std::uint64_t k = 0; k < corners; ++k) {
                if (!Integer("face index", count, index)) {
                    return false;
                }
            }
        }
        return true;
    }

    bool CheckMesh(std::uint64_t& vertices) {
        return CheckIndexedList("vertex count", 3, vertices);
    }

    // Normals come with a face list of their own whose indices refer to normals, so the limit is
    // the normal count and not the mesh's vertex count.
    bool CheckMeshNormals() {
        std::uint64_t normals = 0;
        return CheckIndexedList("normal count", 3, normals);
    }

    bool CheckMaterialList() {
        std::uint64_t materials = 0, faces = 0, index = 0;
        if (!Integer("material count", kMaxCount, materials) ||
            !Integer("face count", kMaxCount, faces)) {
            return false;
        }
        for (std::uint64_t f = 0; f < faces; ++f) {
            // With a material count of 0 the limit becomes 1, so index 0 is still accepted; a
            // limit of 0 would refuse every face.
            if (!Integer("material index", std::max<std::uint64_t>(materials, 1), index)) {
                return false;
            }
        }
        return true;
    }

    bool CheckVertexColors(std::uint64_t vertices) {
        std::uint64_t colors = 0, index = 0;
        if (!Integer("colour count", kMaxCount, colors)) {
            return false;
        }
        for (std::uint64_t i = 0; i < colors; ++i) {
            // An entry is a vertex index followed by four colour values.
            if (!Integer("colour vertex index", vertices, index) || !Skip(4)) {
                return false;
            }
        }
        return true;
    }

    // Checks a count followed by that many entries: 3 texture coordinates of 2 floats need six
    // words.
    bool CheckCount(const char* what, std::uint32_t floats) {
        std::uint64_t count = 0;
        return Integer(what, kMaxCount, count) && Skip(count * floats);
    }

    // Exclusive limit, so the largest accepted count is 67108863.
    static constexpr std::uint64_t kMaxCount = 1u << 26;
    const std::uint8_t* m_p;
    const std::uint8_t* m_end;
    std::size_t m_line = 1;
    std::string m_why;
};

bool CheckTextStructure(const std::uint8_t* data, std::size_t size, std::string& why) {
    // Bytes 8 to 11 name the encoding, after the signature and the version. Data with something
    // other than "txt " there passes unexamined.
    if (size < 16 || std::memcmp(data + 8, "txt ", 4) != 0) {
        return true;
    }
    return TextCheck(data, size).Run(why);
}

} // namespace

// Imports the scene, picks one vertex format for the placed meshes, builds shared vertices and
// triangles, fills in missing normals and sorts the faces. The outputs are written after the last
// failure return, so a failed call leaves out and *materials as they were. Both materials and
// error may be null.
HRESULT ReadMeshXMemory(const std::uint8_t* data, std::size_t size, const std::string& name,
                        MeshData& out, std::vector<Material>* materials, std::string* error) {
    // The size test comes first so that an empty buffer, whose pointer may be null, is not read.
    if (size < 16 || std::memcmp(data, "xof ", 4) != 0) {
        return Fail(error, kErrInvalidData,
                    fmt::format("{}: not a .x mesh file (no \"xof \" signature)", name));
    }
    std::string fault;
    if (!CheckTextStructure(data, size, fault)) {
        return Fail(error, kErrInvalidData, fmt::format("{}: malformed .x text ({})", name, fault));
    }
    Assimp::Importer importer;
    // Flags of 0 ask for no post-processing, so polygons arrive whole and missing normals stay
    // missing, which the code below relies on. The "x" hint stands in for a file extension. The
    // scene belongs to importer and must not be used after it is gone.
    const aiScene* scene = importer.ReadFileFromMemory(data, size, 0, "x");
    if (!scene || (scene->mFlags & AI_SCENE_FLAGS_INCOMPLETE) || !scene->mRootNode) {
        const char* why = importer.GetErrorString();
        return Fail(error, kErrInvalidData,
                    fmt::format("{}: cannot read the mesh ({})", name,
                                why && *why ? why : "incomplete file"));
    }
    std::vector<Placed> placed;
    Collect(scene, scene->mRootNode, aiMatrix4x4(), placed);
    std::size_t faceTotal = 0;
    for (const Placed& p : placed) {
        faceTotal += p.mesh->mNumFaces;
    }
    if (placed.empty() || faceTotal == 0) {
        return Fail(error, kErrInvalidData, fmt::format("{}: the file holds no mesh faces", name));
    }

    // The vertex format covers what any of the meshes carries.
    bool normals = false, colors = false;
    unsigned uvSets = 0;
    unsigned uvComponents[8] = {};
    for (const Placed& p : placed) {
        normals |= p.mesh->HasNormals();
        colors |= p.mesh->HasVertexColors(0);
        // A mesh's sets count up to its first gap. If one mesh has one set and another has two,
        // the format gets two, each with the largest component count found.
        for (unsigned t = 0; t < 8 && p.mesh->HasTextureCoords(t); ++t) {
            uvSets = std::max(uvSets, t + 1);
            uvComponents[t] = std::max(uvComponents[t], p.mesh->mNumUVComponents[t]);
        }
    }
    std::uint32_t fvf = gfx::FVF_XYZ;
    if (normals) {
        fvf |= gfx::FVF_NORMAL;
    }
    if (colors) {
        fvf |= gfx::FVF_DIFFUSE;
    }
    // The number of sets goes into its own bit field; the loop below adds size bits for sets of
    // one or three components, while two need none.
    fvf |= uvSets << gfx::FVF_TEXCOUNT_SHIFT;
    for (unsigned t = 0; t < uvSets; ++t) {
        if (uvComponents[t] == 3) {
            fvf |= gfx::FVF_TEXCOORDSIZE3(static_cast<int>(t));
        } else if (uvComponents[t] == 1) {
            fvf |= gfx::FVF_TEXCOORDSIZE1(static_cast<int>(t));
        }
    }
    const FvfLayout layout = LayoutOf(fvf);

    MeshData mesh;
    mesh.fvf = fvf;
    // Maps a vertex record's raw bytes to its index in mesh.vertices. Vertices merge when all
    // bytes agree, even across meshes; the same position with two different normals stays two
    // vertices.
    std::unordered_map<std::string, std::uint32_t> shared;
    std::vector<bool> needsNormal;
    std::vector<std::uint32_t> facesWithoutNormals;
    std::string record(layout.stride, '\0');
    std::vector<std::uint32_t> polygon;

    for (const Placed& p : placed) {
        const aiMesh* m = p.mesh;
        // The index becomes the attribute id of the faces, so it has to lie within the material
        // list. When the scene has no materials it is taken as it is.
        if (scene->mNumMaterials > 0 && m->mMaterialIndex >= scene->mNumMaterials) {
            return Fail(error, kErrInvalidData,
                        fmt::format("{}: a mesh names material {} of {}", name, m->mMaterialIndex,
                                    scene->mNumMaterials));
        }
        aiMatrix3x3 normalMatrix(p.transform);
        // The inverse transpose keeps normals at right angles to the surface under uneven scaling:
        // where x is doubled, a normal's x is halved. The length is restored by normalising
        // afterwards.
        normalMatrix.Inverse().Transpose();
        // Returns the shared index of a corner's vertex, appending the vertex if it is new. The
        // index is not tested here, so the caller must first check it against mNumVertices.
        auto vertexOf = [&](unsigned index) -> std::uint32_t {
            // The buffer is reused. Without clearing it, bytes of the previous vertex would remain
            // where this mesh has no normals or texture set, and equal vertices would compare as
            // different.
            std::fill(record.begin(), record.end(), '\0');
            aiVector3D pos = m->mVertices[index];
            pos.z = -pos.z;
            if (!p.identity) {
                pos = p.transform * pos;
            }
            const float xyz[3] = {pos.x, pos.y, pos.z};
            std::memcpy(record.data() + layout.position, xyz, 12);
            if (layout.normal >= 0 && m->HasNormals()) {
                aiVector3D n = m->mNormals[index];
                n.z = -n.z;
                if (!p.identity) {
                    n = (normalMatrix * n).NormalizeSafe();
                }
                const float nxyz[3] = {n.x, n.y, n.z};
                std::memcpy(record.data() + layout.normal, nxyz, 12);
            }
            if (layout.diffuse >= 0) {
                const aiColor4D c =
                    m->HasVertexColors(0) ? m->mColors[0][index] : aiColor4D(1, 1, 1, 1);
                // Blue comes first in memory, which a little-endian machine reads as 0xAARRGGBB.
                // Meshes without colours get opaque white.
                const std::uint8_t bgra[4] = {ToByte(c.b), ToByte(c.g), ToByte(c.r), ToByte(c.a)};
                std::memcpy(record.data() + layout.diffuse, bgra, 4);
            }
            for (unsigned t = 0; t < uvSets; ++t) {
                if (!m->HasTextureCoords(t)) {
                    continue;
                }
                const aiVector3D uv = m->mTextureCoords[t][index];
                const float values[3] = {uv.x, 1.0f - uv.y, uv.z};
                // texCoordSize counts floats, so one, two or three of the values are copied.
                std::memcpy(record.data() + layout.texCoord[t], values, 4 * layout.texCoordSize[t]);
            }
            // The size is taken before the insertion, so a new vertex gets the next free index: 0,
            // then 1, and so on. This matches mesh.vertices because both grow together.
            const auto [it, inserted] =
                shared.emplace(record, static_cast<std::uint32_t>(shared.size()));
            if (inserted) {
                mesh.vertices.insert(mesh.vertices.end(), record.begin(), record.end());
                needsNormal.push_back(layout.normal >= 0 && !m->HasNormals());
            }
            return it->second;
        };
        for (unsigned f = 0; f < m->mNumFaces; ++f) {
            const aiFace& face = m->mFaces[f];
            if (face.mNumIndices < 3) {
                // The format has only polygons; the importer drops corners whose vertex index
                // is out of range, which leaves such faces behind.
                return Fail(error, kErrInvalidData,
                            fmt::format("{}: a face has {} corner(s); a vertex index is out of "
                                        "range or the face is not a polygon",
                                        name, face.mNumIndices));
            }
            polygon.clear();
            // Testing before decrementing suits the unsigned counter: four corners are visited as
            // 3, 2, 1, 0, and the loop then ends.
            for (unsigned k = face.mNumIndices; k-- > 0;) { // the file's order
                if (face.mIndices[k] >= m->mNumVertices) {
                    return Fail(error, kErrInvalidData,
                                fmt::format("{}: a face names vertex {} of {}", name,
                                            face.mIndices[k], m->mNumVertices));
                }
                polygon.push_back(vertexOf(face.mIndices[k]));
            }
            // Splits the polygon into a fan around its first corner: a quad 0 1 2 3 gives (0, 1,
            // 2) and (0, 2, 3), and n corners give n - 2 triangles in the same winding.
            for (std::size_t k = 1; k + 1 < polygon.size(); ++k) {
                if (!m->HasNormals() && layout.normal >= 0) {
                    // Read before the triangle is appended, so the count equals the index that
                    // triangle is about to get.
                    facesWithoutNormals.push_back(mesh.FaceCount());
                }
                mesh.indices.insert(mesh.indices.end(), {polygon[0], polygon[k], polygon[k + 1]});
                mesh.attributes.push_back(m->mMaterialIndex);
            }
        }
    }
    if (mesh.FaceCount() == 0) {
        return Fail(error, kErrInvalidData, fmt::format("{}: the file holds no triangles", name));
    }

    // Meshes without normals beside meshes with them: compute theirs from their own faces.
    if (!facesWithoutNormals.empty()) {
        // Holds the full vertex list but just the triangles lacking normals. Vertex numbers and
        // byte offsets thus agree with mesh, and triangles that came with normals have no part in
        // the computation.
        MeshData part;
        part.fvf = mesh.fvf;
        part.vertices = mesh.vertices;
        for (std::uint32_t f : facesWithoutNormals) {
            part.indices.insert(part.indices.end(), &mesh.indices[3 * f], &mesh.indices[3 * f + 3]);
        }
        ComputeNormals(part);
        for (std::uint32_t v = 0; v < mesh.VertexCount(); ++v) {
            // Vertices that brought a normal from the file keep it.
            if (needsNormal[v]) {
                const std::size_t at = static_cast<std::size_t>(v) * layout.stride + layout.normal;
                std::memcpy(mesh.vertices.data() + at, part.vertices.data() + at, 12);
            }
        }
    }

    // Has to follow the step above, because facesWithoutNormals refers to triangles by their
    // position before sorting.
    SortByAttribute(mesh);
    if (materials) {
        ReadMaterials(scene, *materials);
    }
    out = std::move(mesh);
    return S_OK;
}

HRESULT ReadMeshX(const std::string& path, MeshData& out, std::vector<Material>* materials,
                  std::string* error) {
    const std::string resolved = os::ResolvePath(path);
    // Tested before opening, since on some platforms a stream opens a folder without complaint and
    // fails only on reading.
    if (os::IsDirectory(resolved)) {
        return Fail(error, kErrFileNotFound, fmt::format("{}: is a folder, not a file", path));
    }
    std::ifstream in(resolved, std::ios::binary);
    if (!in) {
        return Fail(error, kErrFileNotFound, fmt::format("{}: file not found", path));
    }
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    if (in.bad()) {
        return Fail(error, E_FAIL, fmt::format("{}: cannot read the file", path));
    }
    return ReadMeshXMemory(bytes.data(), bytes.size(), path, out, materials, error);
}

} // namespace assets

#pragma once
// Reader of ".field" files: one steady 3-D vector field on a regular grid.
//
//   offset  int32 words: size X, size Y, size Z, components (3 or 4), reserved, type
//   24      X*Y*Z points, x fastest, then y, then z; components consecutive
//
// Type 0 stores float32 values, type 1 IEEE half floats; types 2 and 3 (vector-quantised) carry
// no data that is read. In memory every point has four components; a three-component file is
// widened with w = |(x, y, z)|.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/math/Math.h"
#include "platform/os/Result.h"

namespace gfx {
class Device;
}

/// |v| with the sum of squares formed in double precision and rounded to float before the root.
float Vec3Length(const math::Vector3& v);

/// The six header words of a ".field" file.
struct FieldHeader {
    int x = 0, y = 0, z = 0, components = 0, reserved = 0, type = 0;
};

class FieldLoader3D {
public:
    FieldLoader3D() = default;
    FieldLoader3D(const FieldLoader3D&) = delete;
    FieldLoader3D& operator=(const FieldLoader3D&) = delete;
    virtual ~FieldLoader3D();

    /// Reads a ".field" file. The device is not used here. On any failure the loader holds no
    /// field (all sizes 0, no data) and the result is E_FAIL.
    virtual HRESULT Load(const std::string& path, gfx::Device* pDevice);

    virtual unsigned GetElementCount() const;
    virtual unsigned GetMaxDimension() const;
    virtual int GetSizeX() const { return m_iSizeX; }
    virtual int GetSizeY() const { return m_iSizeY; }
    virtual int GetSizeZ() const { return m_iSizeZ; }
    /// Components per point in the file (3 or 4), not in memory.
    virtual int GetComponents() const { return m_iComponents; }
    /// Element `index` as four half floats written to `out`; zeros without data or out of range.
    virtual math::Float16* GetElementHalf4(math::Float16* out, unsigned index) const;
    virtual void GetSize(unsigned* out) const;

    int GetType() const { return m_iType; }
    bool HasData() const { return !m_pData.empty(); }
    /// The text of the last message the loader showed (empty when none).
    const std::string& GetMessage() const { return m_szMessage; }

    /// The name of a type code as messages show it.
    static const char* TypeName(int type);

protected:
    /// Empties the loader.
    void Clear();
    /// Formats `text`, keeps it as the last message and shows it in a message box.
    void ShowMessage(const std::string& text, const char* caption);
    /// Reads and checks the header of an open ".field" file (sizes, components, type, the old
    /// layout, the file length), showing the message of the first fault. Leaves the position
    /// anywhere.
    HRESULT ReadHeader(std::FILE* f, const std::string& path, FieldHeader& out);
    /// Reads `count` points of `components` (3 or 4) values of `type` (0 float, 1 half) from the
    /// current position into `data` in the four-component memory form (reusing its storage);
    /// other types read nothing. False on a short read.
    static bool ReadElements(std::FILE* f, std::size_t count, int components, int type,
                             std::vector<std::uint8_t>& data);

    int m_iSizeX = 0;
    int m_iSizeY = 0;
    int m_iSizeZ = 0;
    int m_iComponents = 0;
    int m_iReserved = 0;
    int m_iType = 0;
    /// Four float32 (type 0) or four float16 (type 1) per element; empty for other types.
    std::vector<std::uint8_t> m_pData;
    std::string m_szMessage;
};

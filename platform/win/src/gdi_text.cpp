// Fonts and text.
#include "gdi_dc.h"

namespace gdi::detail {

class FontData {};

Font::~Font() {
    delete data;
}

}  // namespace gdi::detail

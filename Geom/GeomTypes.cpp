#include "Geom/Geom.h"

namespace Geom {

void RegisterTypes() {}

}  // namespace Geom

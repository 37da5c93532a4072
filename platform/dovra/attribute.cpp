#include "attribute.h"

namespace Dovra {

Attribute::~Attribute() = default;

} // namespace Dovra

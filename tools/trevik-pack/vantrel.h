// The demo's product, Vantrel 1.5.0 to 1.5.1: what a kit carries when no
// description is given. demo/vantrel.toml describes the same product.
#pragma once

#include "product.h"

namespace pack {

product::Product VantrelProduct();

}  // namespace pack

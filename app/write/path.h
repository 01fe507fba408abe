// What the source of every vector writer (app/write/path_*.cpp) includes
// before its vector type and app/write/digits.h, which is included inside
// a namespace and so includes nothing itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "app/write/put_int.h"
#include "app/write/vector_writer.h"

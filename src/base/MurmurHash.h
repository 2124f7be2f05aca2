// 32-bit MurmurHash2 with the program's seed (5381). All hashing of string
// lists, maps and CSS class names goes through it.
#pragma once

#include <cstddef>
#include <cstdint>

uint32_t MurmurHash2(const void* data, size_t len);

// <windows.h> as the Windows SDK's is to C++: once it is included, min and max
// are function-like macros (the checks that define NOMINMAX do not use this
// one). MinGW's defines them for C only, and libstdc++ defines NOMINMAX in each
// of its headers, so this one includes MinGW's and then defines them. The
// whole standard library comes first, as libstdc++, unlike MSVC's, does not
// survive the macros: every standard header that the code includes later is
// then already there.
#pragma once

#include <bits/stdc++.h>
#include_next <windows.h>

#define max(a, b) (((a) > (b)) ? (a) : (b))
#define min(a, b) (((a) < (b)) ? (a) : (b))

// Lets code that includes <windows.h> build on the host against the stand-in.
#pragma once
#include "standin_windows.h"

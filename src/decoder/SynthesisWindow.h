#pragma once

// ISO/IEC 11172-3 Table 3-B.3: the 512 coefficients D[i] of the synthesis window.
extern const double kSynthesisWindowD[512];

// Computations of the condlogit family, called from the export table.
#pragma once

namespace tavkit::condlogit {}  // namespace tavkit::condlogit

// Computations of the nonparametric family, called from the export table.
#pragma once

namespace tavkit::nonparametric {}  // namespace tavkit::nonparametric

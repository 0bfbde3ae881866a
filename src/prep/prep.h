// Computations of the prep family, called from the export table.
#pragma once

namespace tavkit::prep {}  // namespace tavkit::prep

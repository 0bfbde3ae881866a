\name{truncpanel}
\alias{truncpanel}
\title{Fixed-effects truncated panel by within-group pairwise trimmed LAD}
\description{
Fits \eqn{y_{it} = a_i + x_{it}'b + e_{it}}, observed only when positive (a sample
truncated from below at zero), by the trimmed least absolute deviations of the pairs of
observations within each group.
}
\usage{
truncpanel(formula, data, id = NULL, small_sample = TRUE, start = NULL,
           max_iter = 100, na.action = NULL)
}
\arguments{
\item{formula}{\code{y ~ x1 + x2 | g}, as in \code{\link{censpanel}}; the outcome must
  be positive.}
\item{data}{a data frame holding the variables.}
\item{id}{the group index when the formula has no \code{| g} part.}
\item{small_sample}{apply G/(G-1) and Student's t with G-1 degrees of freedom (the
  default), or neither.}
\item{start}{starting coefficients (zeros by default).}
\item{max_iter}{the most iterations of each LAD iteration.}
\item{na.action}{\code{na.omit} (the default) drops rows with NA or NaN;
  \code{na.fail} refuses them.}
}
\details{
A pair with index difference \eqn{d} loses \eqn{|y_i - y_j - d|} when
\eqn{-y_j < d < y_i} and \eqn{y_i} or \eqn{y_j} outside. At the current coefficients
\code{tavprep2a} writes the LAD problem of the pairs inside that region and
\code{tavladth} solves it for a step; each step lowers the objective. The objective is
not convex, so from the local minimum so reached a simplex search looks for lower
ground and the LAD iteration restarts from what it finds (\code{info} counts the
restarts). The covariance is clustered by group: \eqn{H^{-1} V H^{-1}} with \eqn{V}
the outer product of the group scores and \eqn{H} the central difference of the
gradient.
}
\value{An object of class \code{c("tavkit_truncpanel", "tavkit")}; see
  \code{\link{tavkit-methods}}.}
\seealso{\code{\link{censpanel}}}

\name{clad}
\alias{clad}
\title{Censored least absolute deviations}
\description{
Fits \eqn{y = \max(0, x'b + e)} with \eqn{\mathrm{median}(e \mid x) = 0} by the iterative
linear-programming algorithm: from a start, the median regression on the rows with a
positive index \eqn{x'b}, repeated until the selection stops changing. The objective is
not convex, so the iteration runs from several starts and the lowest objective is kept,
then improved by exact line searches along the edges of the objective's pieces.
}
\usage{
clad(formula, data, start = NULL, max_iter = 100, subset = NULL, na.action = NULL)
}
\arguments{
\item{formula}{\code{y ~ x1 + x2}; the outcome is censored from below at zero; an
  intercept is included unless the formula removes it.}
\item{data}{a data frame holding the variables.}
\item{start}{coefficients (in the units of the data, one per column of the model
  matrix) to start one of the iterations from, or \code{NULL}.}
\item{max_iter}{the most iterations of each run.}
\item{subset}{an expression in the variables of \code{data} that selects the rows
  to use, as in \code{lm}.}
\item{na.action}{\code{na.omit} (the default) drops rows with NA or NaN;
  \code{na.fail} refuses them.}
}
\details{
Rows are selected by \code{tavselif} and each median regression is solved exactly by
\code{tavladth}; the objective \eqn{\sum |y - \max(0, x'b)|} comes from \code{tavclad}.
A row counts as having a positive index when \eqn{x'b} exceeds \eqn{10^{-10}
\sum_j |x_j b_j|}, a rule free of units. The iteration runs from \code{start} when
given, the median regression on all rows, least squares on all rows and least squares
on the rows with \eqn{y > 0}; when the selections of a run repeat in a cycle, the fit of
the cycle with the lowest objective ends it. From the best run, exact line searches
along the edges of the objective's pieces (with the iteration again from any lower point
they reach) look for a better point nearby; the fit is converged when no edge leads
lower, its median regressions reached an optimum and the iteration that gave it passed
its exit test (a repeated selection or a cycle) within \code{max_iter}, and warns
otherwise. The
\code{Start} entry of the summary names the start that gave the fit. \eqn{y} and each
column of the model matrix are divided by their magnitude (mean absolute value, root
mean square) before any solve and the solution is mapped back, so the fit is
equivariant in their units. The covariance (\code{cov_type} \code{"robust"}) is the kernel sandwich of the
final median regression with the Hall-Sheather bandwidth, counting only uncensored rows
in the band, each over the part of the window where its error can be observed.
}
\value{An object of class \code{c("tavkit_clad", "tavkit")}; \code{fitted} gives
  \eqn{\max(0, x'b)}, \code{residuals} \eqn{y} minus that, and \code{predict} (with
  \code{newdata}) the same (\code{type = "response"}) or the index
  (\code{type = "link"}).}
\seealso{\code{\link{tavkit-methods}}}

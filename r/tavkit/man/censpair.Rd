\name{censpair}
\alias{censpair}
\title{Pairwise-difference estimator of a censored cross-section}
\description{
Fits \eqn{y = \max(0, x'b + e)} by the trimmed absolute (\code{"lad"}) or squared
(\code{"ls"}) loss of all pairs of observations, which needs no distribution for
\eqn{e} beyond i.i.d. errors.
}
\usage{
censpair(formula, data, loss = c("lad", "ls"), start = NULL, max_iter = 100,
         subset = NULL, na.action = NULL)
}
\arguments{
\item{formula}{\code{y ~ x1 + x2}: no intercept (differences remove it); the outcome is
  censored from below at zero.}
\item{data}{a data frame holding the variables.}
\item{loss}{\code{"lad"} (iterated exact LAD fits of the problem \code{tavprep} writes)
  or \code{"ls"} (Newton steps on \code{tavcen} and \code{tavdcen}).}
\item{start}{starting coefficients (zeros by default).}
\item{max_iter}{the most iterations.}
\item{subset}{an expression in the variables of \code{data} that selects the rows
  to use, as in \code{lm}.}
\item{na.action}{\code{na.omit} (the default) drops rows with NA or NaN;
  \code{na.fail} refuses them.}
}
\details{
The covariance (\code{cov_type} \code{"robust"}) is the U-statistic sandwich
\eqn{H^{-1} V H^{-1} / n}, \eqn{V} from the per-observation pair scores computed in
blocks of rows: for \code{"lad"} those of the sign of the trimmed pair residual, a pair
at a zero residual (to within \eqn{10^{-12}} of the pair's magnitudes) counted as zero,
and \eqn{H} the central difference of \code{tavpo1_v} with steps
\eqn{s n^{-1/5} / sd(x_c)}; for \code{"ls"} those of the trimmed squared pair loss and
\eqn{H} from \code{tavddpt}. \eqn{y} and each regressor are divided by their magnitude
(the regressor by that of its deviations from the mean) before the fit and the solution
is mapped back, so the fit is equivariant in their units.
An exact LAD problem of pairs that needs more memory than is available (about
\eqn{24k + 64} bytes per pair for \eqn{k} regressors; the budget is the system's
available memory, at most the address-space limit, or
\code{options(tavkit.available_memory = bytes)}) is refused, with its size, before
it is built.
}
\value{An object of class \code{c("tavkit_censpair", "tavkit")}; see
  \code{\link{tavkit-methods}}.}

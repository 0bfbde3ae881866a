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
\eqn{H^{-1} V H^{-1} / n}: for \code{"lad"} from \code{tavpo1_v} (central-difference
\eqn{H} with steps \eqn{s n^{-1/5} / sd(x_c)}), for \code{"ls"} with \eqn{H} from
\code{tavddpt} and \eqn{V} from the per-observation pair scores, computed in blocks.
}
\value{An object of class \code{c("tavkit_censpair", "tavkit")}; see
  \code{\link{tavkit-methods}}.}

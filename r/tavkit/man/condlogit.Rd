\name{condlogit}
\alias{condlogit}
\title{Conditional (fixed-effects) logit}
\description{
Fits \eqn{P(y_t = 1) = 1 / (1 + \exp(-(a_g + x_t'b)))} with group effects \eqn{a_g} by the
likelihood conditional on each group's number of ones.
}
\usage{
condlogit(formula, data, id = NULL, method = c("full", "pairwise"), cov_type = NULL,
          small_sample = TRUE, start = NULL, max_iter = 100, tol = 1e-10,
          max_subsets = 1e5, subset = NULL, na.action = NULL)
}
\arguments{
\item{formula}{\code{y ~ x1 + x2 | g} with \code{y} coded 0 and 1 (or logical).}
\item{data}{a data frame holding the variables.}
\item{id}{the group index when the formula has no \code{| g} part.}
\item{method}{\code{"full"}: the conditional likelihood over all subsets of each group
  (\code{tavcz4}, group scores from \code{tavcz5}); \code{"pairwise"}: the pairwise
  conditional likelihood of the pairs with different outcomes (\code{tavcz1p}).}
\item{cov_type}{\code{"model"} (inverse of minus the Hessian; the default for
  \code{"full"}) or \code{"cluster"} (sandwich of the group scores; the default for
  \code{"pairwise"}, whose Hessian alone understates the variance); \code{"robust"}
  names the clustered one too, groups being the independent units.}
\item{small_sample}{for \code{"cluster"}: apply G/(G-1) and Student's t with G-1
  degrees of freedom (the default), or neither.}
\item{start}{starting coefficients (zeros by default).}
\item{max_iter, tol}{the most Newton iterations and the relative step size that ends
  them.}
\item{max_subsets}{the most subsets one group may need with \code{"full"}.}
\item{subset}{an expression in the variables of \code{data} that selects the rows
  to use, as in \code{lm}.}
\item{na.action}{\code{na.omit} (the default) drops rows with NA or NaN;
  \code{na.fail} refuses them.}
}
\details{
Groups whose outcomes are all equal carry no information and are dropped. Newton-Raphson
with step halving maximises the log-likelihood with the index values centred within
groups. After the fit, its pair weights prove that no direction of the regressors
orders every group's ones above its zeros; where that proof fails, the directions of
the estimates and of the last Newton step are tried. When a direction separates the
outcomes no finite maximum exists: the fit says \code{converged = FALSE}, warns with
class \code{tavkit_separation_warning}, names the coefficients that diverge in
\code{separated} and gives them NaN standard errors; its summary shows no z
statistics. When neither settles the question the fit says \code{converged = FALSE}
and warns, with NaN standard errors. The result keeps both \code{cov_model} and
\code{cov_cluster}.
}
\value{An object of class \code{c("tavkit_condlogit", "tavkit")}; see
  \code{\link{tavkit-methods}}.}
\seealso{\code{survival::clogit}, which gives the same estimates with
  \code{method = "exact"}.}

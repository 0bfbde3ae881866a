// Computations of the conditional-logit family, called from the export table.
// Observations are numbered from 1 by the host: observation t is element t-1 of y and xb
// and row t-1 of x (row-major, k columns). grouptab is ngroups-by-3, row-major, holding
// (first, last, z) per group, truncated toward zero. Exponentials are of raw index values
// and subset sums, without rescaling.
#pragma once

#include "frame/frame.h"

namespace tavkit::condlogit {

// The subset walk alone, group by group; the slots end holding the last group's values.
// With ngroups > 0, grouptab.raw is the ngroups-by-3 group table and index_at.raw the vector
// of index values, observation t at element t (element 0 holds none); outcome_at is never
// used. With ngroups <= 0 nothing is done.
void subset_walk_groups(double* subset_size, double* subset_sum, frame::IntArgument grouptab,
                        int outcome_at, const double* binom, int ncol, int ngroups,
                        frame::IntArgument index_at);

// Pairwise conditional logit: log-likelihood, one score row per group and the Hessian, over
// the pairs of a group with different outcomes.
void pairwise_conditional_logit(double* subset_size, double* subset_sum, double* subset_xsum,
                                double* wvec, double* wmat, int ngroups, int k, const double* x,
                                const double* xb, const double* grouptab, const double* y,
                                int unused12, int unused13, const double* binom, int ncol,
                                double* loglik, double* group_scores, double* hess);

// Full conditional logit: log-likelihood, one score row per group and the Hessian.
void conditional_logit_group_scores(double* subset_size, double* subset_sum, double* subset_xsum,
                                    double* wvec, double* wmat, int ngroups, int k, const double* x,
                                    const double* xb, const double* grouptab, const double* y,
                                    int& unused12, int& unused13, const double* binom, int ncol,
                                    double* loglik, double* group_scores, double* hess);

// Full conditional logit: log-likelihood, total score and Hessian.
void conditional_logit_score_hessian(double* subset_size, double* subset_sum, double* subset_xsum,
                                     double* wvec, double* wmat, int ngroups, int k,
                                     const double* x, const double* xb, const double* grouptab,
                                     const double* y, int& unused12, int& unused13,
                                     const double* binom, int ncol, double* loglik, double* score,
                                     double* hess);

// Full conditional-logit log-likelihood, added to the value in loglik; argument 4 is never read.
void conditional_logit_add_loglik(double* subset_size, double* subset_sum, int ngroups,
                                  const double* unused4, const double* xb, const double* grouptab,
                                  const double* y, int& unused8, int& unused9, const double* binom,
                                  int ncol, double* loglik);

// Full conditional logit: log-likelihood and total score.
void conditional_logit_score(double* subset_size, double* subset_sum, double* subset_xsum,
                             double* wvec, int ngroups, int k, const double* x, const double* xb,
                             const double* grouptab, const double* y, int& unused11, int& unused12,
                             const double* binom, int ncol, double* loglik, double* score);

}  // namespace tavkit::condlogit

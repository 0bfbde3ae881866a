"""The declarative table of the library's exports, from which every wrapper in
:mod:`tavkit.lib` is made.

One entry per export: its arguments in the export's order, each written
``name:role`` or ``name:role(shape)``, followed after ``|`` by the limits that the
export leaves to its caller and after ``;`` by default values of dimensions that
cannot be read off the inputs.

Roles
  in        array read by the export (passed without a copy)
  inout     array read and rewritten; the wrapper passes a copy and returns it
  consumed  array read and overwritten with nothing useful; the wrapper passes a copy
  out       array written by the export; allocated by the wrapper and returned
  work      scratch array; allocated by the wrapper and not returned
  result    real scalar stored by the entry point; returned as a float
  count     integer stored by the entry point as a double; returned as an int
  dim       integer argument that is a dimension; read off the shapes of the inputs
            (``n:dim=N`` binds the argument to the dimension symbol N); ``>name``
            returns the value the entry point writes back under that name
  int       integer argument chosen by the caller; ``{1,2}`` lists the valid values
  real      real scalar chosen by the caller
  unused    a position the export accepts and does not read (real)
  unused_int  a position the export accepts and does not read (integer)
  int_array an integer position that the export also reads as an array; the wrapper
            passes a copy of the caller's array (its first element is what truncates)

Shapes are comma-separated expressions in the dimension symbols; an entry that is a
bare symbol, or a symbol plus or minus a constant, also determines that symbol. A real
or integer with ``=value`` has that default.
"""

EXPORTS = {
    # Censored regression
    "tavcalv": """y:in(n) xb:in(n) x:in(n,k) n:dim ngroups:dim groups:in(ngroups,2)
        group_score:out(k) k:dim loss:int{1,2,3} h:real=1.0 score_outer:out(k,k)
        | groups(groups,n)""",
    "tavcalv1": """y:in(n) xb:in(n) x:in(n,k) n:dim ngroups:dim groups:in(ngroups,2)
        group_score:out(k) k:dim loss:int{1,2,3} h:real=1.0 score_outer:out(k,k)
        | groups(groups,n)""",
    "tavcen": "y:in(n) xb:in(n) n:dim value:result loss:int{1,2}",
    "tavclad": "y:in(n) x:in(n,k) n:dim k:dim m:dim bmat:in(k,m) values:out(m)",
    "tavdcen": "y:in(n) xb:in(n) x:in(n,k) n:dim grad:out(k) k:dim loss:int{1,2}",
    "tavddpt": """y:in(n) xb:in(n) x:in(n,k) n:dim ngroups:dim groups:in(ngroups,2)
        hess:out(k,k) k:dim loss:int{1,2,3} h:real=1.0
        | groups(groups,n)""",
    "tavddpt1": """y:in(n) xb:in(n) x:in(n,k) n:dim ngroups:dim groups:in(ngroups,2)
        hess:out(k,k) work:work(k,k) k:dim loss:int{1,2,3} h:real=1.0
        | groups(groups,n)""",
    "tavdpt": """y:in(n) xb:in(n) x:in(n,k) n:dim ngroups:dim groups:in(ngroups,2)
        grad:out(k) k:dim loss:int{1,2,3} h:real=1.0
        | groups(groups,n)""",
    "tavdpt1": """y:in(n) xb:in(n) x:in(n,k) n:dim ngroups:dim groups:in(ngroups,2)
        grad:out(k) work:work(k) k:dim loss:int{1,2,3} h:real=1.0
        | groups(groups,n)""",
    "tavdtobi": """y:in(n) xb:in(n) x:in(n,k) n:dim z:in(n) grad:out(k) k:dim
        loss:int{1,2,3} h:real=1.0""",
    "tavpt": """y:in(n) xb:in(n) ngroups:dim groups:in(ngroups,2) value:result
        loss:int{1,2,3} h:real=1.0
        | groups(groups,n)""",
    "tavpt1": """y:in(n) xb:in(n) ngroups:dim groups:in(ngroups,2) value:result
        loss:int{1,2,3} h:real=1.0
        | groups(groups,n)""",
    "tavstls": "y:in(n) x:in(n,k) n:dim k:dim m:dim bmat:in(k,m) values:out(m)",
    "tavvvvv": """y:in(n) xb:in(n) x:in(n,k) n:dim ngroups:dim groups:in(ngroups,2)
        group_scores:out(ngroups,k) k:dim loss:int{1}=1 h:unused score_outer:out(k,k)
        | groups(groups,n)""",
    # Truncated regression
    "tavtrpr": """y:in(n) x:in(n,k) k:dim cap:dim n:dim dy:out(cap) dx:out(cap,k)
        b:in(k) xb:out(n) count:count
        ; cap=n*(n-1)//2""",
    "tavtru": "y:in(n) xb:in(n) n:dim value:result loss:int{1,2}",
    "tavtru1": """y:in(n) x:in(n,k) n:dim k:dim m:dim bmat:in(k,m) work:out(n)
        loss:int{1,2} values:out(m)""",
    "tavtru2": """y:in(n) x:unused n:dim k:unused_int m:dim bmat:unused xbmat:in(n,m)
        loss:int{1,2} values:out(m)""",
    # Conditional logit
    "tavcz1": """subset_size:out(M) subset_sum:out(M) grouptab:int_array(ngroups,3)
        outcome_at:unused_int binom:in(r,ncol) ncol:dim ngroups:dim index_at:int_array(n+1)
        | subset_groups(grouptab,n) binom_table(binom,grouptab) slots(M,grouptab,binom)
        ; M=needed_slots(grouptab,binom)""",
    "tavcz1p": """subset_size:unused subset_sum:unused subset_xsum:unused wvec:work(k)
        wmat:work(k,k) ngroups:dim k:dim x:in(n,k) xb:in(n) grouptab:in(ngroups,3)
        y:in(n) arg12:unused_int arg13:unused_int binom:unused ncol:unused_int
        loglik:out() group_scores:out(ngroups,k) hess:out(k,k)
        | pair_groups(grouptab,n)""",
    "tavcz1pl": """subset_size:work(M) subset_sum:work(M) subset_xsum:work(M,k) wvec:work(k)
        wmat:work(k,k) ngroups:dim k:dim x:in(n,k) xb:in(n) grouptab:in(ngroups,3)
        y:in(n) arg12:unused_int arg13:unused_int binom:in(r,ncol) ncol:dim
        loglik:out() group_scores:out(ngroups,k) hess:out(k,k)
        | subset_groups(grouptab,n) binom_table(binom,grouptab) slots(M,grouptab,binom)
        ; M=needed_slots(grouptab,binom)""",
    "tavcz2": """subset_size:work(M) subset_sum:work(M) ngroups:dim arg4:unused xb:in(n)
        grouptab:in(ngroups,3) y:in(n) arg8:unused_int arg9:unused_int binom:in(r,ncol)
        ncol:dim loglik:inout()=0.0
        | subset_groups(grouptab,n) binom_table(binom,grouptab) slots(M,grouptab,binom)
        ; M=needed_slots(grouptab,binom)""",
    "tavcz3": """subset_size:work(M) subset_sum:work(M) subset_xsum:work(M,k) wvec:work(k)
        ngroups:dim k:dim x:in(n,k) xb:in(n) grouptab:in(ngroups,3) y:in(n)
        arg11:unused_int arg12:unused_int binom:in(r,ncol) ncol:dim loglik:out()
        score:out(k)
        | subset_groups(grouptab,n) binom_table(binom,grouptab) slots(M,grouptab,binom)
        ; M=needed_slots(grouptab,binom)""",
    "tavcz4": """subset_size:work(M) subset_sum:work(M) subset_xsum:work(M,k) wvec:work(k)
        wmat:work(k,k) ngroups:dim k:dim x:in(n,k) xb:in(n) grouptab:in(ngroups,3)
        y:in(n) arg12:unused_int arg13:unused_int binom:in(r,ncol) ncol:dim
        loglik:out() score:out(k) hess:out(k,k)
        | subset_groups(grouptab,n) binom_table(binom,grouptab) slots(M,grouptab,binom)
        ; M=needed_slots(grouptab,binom)""",
    "tavcz5": """subset_size:work(M) subset_sum:work(M) subset_xsum:work(M,k) wvec:work(k)
        wmat:work(k,k) ngroups:dim k:dim x:in(n,k) xb:in(n) grouptab:in(ngroups,3)
        y:in(n) arg12:unused_int arg13:unused_int binom:in(r,ncol) ncol:dim
        loglik:out() group_scores:out(ngroups,k) hess:out(k,k)
        | subset_groups(grouptab,n) binom_table(binom,grouptab) slots(M,grouptab,binom)
        ; M=needed_slots(grouptab,binom)""",
    # Binary choice and rank correlation
    "tav2lad": "a:in(n) b:in(n) n:dim value:result",
    "tavdlogi": """y:in(n) x:in(n,k) e:in(n) n:dim k:dim z:in(n) grad:out(k)
        | positive(e)""",
    "tavdmrc": "y:in(n) x:in(n,k) xb:in(n) n:dim k:dim grad:out(k)",
    "tavlogi": "y:in(n) xb:in(n) e:in(n) n:dim z:in(n) value:result | positive(e)",
    "tavmrc": "y:in(n) xb:in(n) n:dim value:result",
    "tavms": """y:in(n) x:in(n,k) bmat:in(k,m) n:dim k:dim m:dim work:out(n)
        values:out(m)""",
    # Nonparametric estimation
    "tavdif": """M1:in(r1,ncols) M2:in(r2,ncols) M3:in(r3,ncols) j:int diff:out(15000)
        ncols:dim
        | at_least(r1,10000) at_least(r2,10000) at_least(r3,10000) column(j,ncols)""",
    "tavkapm": """n:dim t:in(n) delta:inout(n) s:in(n) F_before:out(n) F_at:out(n)
        moment:out(n) cdf:out(n) code:int
        | at_least(n,1) ascending(t)""",
    "tavnpr": """y:in(n) X:in(n,k) n:dim k:dim code:int{1,2,3} fit:out(n)
        leverage:out(n) work:out(n,2)""",
    "tavnpr1": """y:in(n) X:in(n,k) Z:in(m,k) n:dim m:dim k:dim code:int{1,2,3}
        fit:out(m) ok:out(m) work:out(m,2)""",
    "tavnpr2": """y:in(n) X:in(n,k) n:dim k:dim code:int{1,2,3} own:int fit:out(n)
        ok:out(n) work:out(n,2)""",
    "tavnpr4": "y:in(n) x:in(n) n:dim g:out(n) dg:out(n) ok:out(n) work:out(n,4)",
    "tavpss": "Y:in(n,m) X:in(n,k) n:dim m:dim k:dim scratch:work(k) S:out(k,m)",
    "tavpss1": """Y:in(n,m) X:in(n,k) n:dim m:dim k:dim nu:int scratch:work(k)
        S:out(k,m)""",
    "tavpss2": """Y:in(n,m) X:in(n,k) n:dim m:dim k:dim nu:int scratch:work(k)
        code:int{1,2} S:out(k,m)""",
    "tavspli": """M1:in(r1,ncols) M2:in(r2,ncols) M3:in(r3,ncols) j:int
        first:out(15000) second:out(15000) ncols:dim
        | at_least(r1,10000) at_least(r2,10000) at_least(r3,10000) column(j,ncols)""",
    # Data preparation
    "tavpo1_v": """y:in(n) xb:in(n) X:in(n,k) n:dim k:dim steps:in(k) S:out(n,k)
        V:out(k,k) H:out(k,k)
        | at_least(n,2) nonzero(steps)""",
    "tavprep": """npairs:dim X:in(n,k) y:in(n) n:dim b:in(k) k:dim DX:out(k,stride)
        d:out(npairs) t:out(npairs) stride:dim ignored:unused_int e:out(n)
        | nonnegative(y) at_most(npairs,stride)
        ; npairs=n*(n-1)//2 stride=npairs""",
    "tavprep1a": "y:in(n) xb:in(n) n:dim count:count",
    "tavprep1b": """npairs:dim y:in(n) xb:in(n) z:in(n) X:in(n,k) n:dim b:in(k) k:dim
        DX:out(k,stride) d:out(npairs) t:out(npairs) stride:dim ignored:unused_int
        e:out(n)
        | at_most(npairs,stride)
        ; npairs=n*(n-1)//2 stride=npairs""",
    "tavprep2": """npairs:dim X:in(n,k) y:in(n) group:in(n) n:dim b:in(k) k:dim
        DX:out(k,stride) d:out(npairs) t:out(npairs) stride:dim ignored:unused_int
        e:out(n)
        | nonnegative(y) at_most(npairs,stride)
        ; npairs=n*(n-1)//2 stride=npairs""",
    "tavprep2a": """npairs:dim y:in(n) xb:in(n) group:in(n) z:in(n) X:in(n,k) n:dim
        b:in(k) k:dim DX:out(k,stride) d:out(npairs) t:out(npairs) stride:dim
        ignored:unused_int e:out(n)
        | at_most(npairs,stride)
        ; npairs=n*(n-1)//2 stride=npairs""",
    "tavrnk": "x:inout(n) companion:inout(n) n:dim | at_least(n,2)",
    "tavseli": "A:inout(n,k) ind:in(n) n:dim k:dim count:count",
    "tavselif": """A:in(n,k) ind:in(n) B:out(cap,k) n:dim k:dim cap:dim
        ; cap=n""",
    "tavsort": "x:in(n) run_start:out((n+1)//2) run_end:out((n+1)//2) n:dim>count",
    # Weighted least absolute deviations
    "tavladth": """b:consumed(M) A:inout(N+2,M+2) m:dim=M n:dim=N x:out(N) e:out(M)
        work:work(M) code:count t:in(M)
        | at_least(M,1) at_least(N,1) finite(b) finite(A) finite(t) within(t,0,1)""",
}

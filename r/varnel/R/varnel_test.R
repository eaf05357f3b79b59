# The samples as the library takes them: a list of the coordinates point after point (a matrix
# of R is column after column, so it is transposed once), the number of points and the dimension.
# `what` names the argument in messages.
sample_points <- function(s, what) {
    if (is.data.frame(s)) {
        numeric_column <- vapply(s, is.numeric, logical(1))
        if (!all(numeric_column)) {
            stop(sprintf("%s: column \"%s\" is not numeric; every column must be", what,
                         names(s)[which(!numeric_column)[1]]), call. = FALSE)
        }
        s <- as.matrix(s)
    }
    if (!is.numeric(s)) {
        stop(sprintf("%s must be a numeric vector, matrix or data frame, not %s", what,
                     class(s)[1]), call. = FALSE)
    }
    if (is.matrix(s)) {
        points <- nrow(s)
        dimension <- ncol(s)
        coordinates <- as.double(t(s))
    } else {
        points <- length(s)
        dimension <- 1L
        coordinates <- as.double(s)
    }
    missing <- which(is.na(s) & !is.nan(s))
    if (length(missing) > 0) {
        at <- if (is.matrix(s)) (missing[1] - 1) %% points + 1 else missing[1]
        stop(sprintf("%s has a missing value (NA) at point %d; remove or impute it first", what, at),
             call. = FALSE)
    }
    list(coordinates = coordinates, points = points, dimension = dimension)
}

# A whole number in [low, high], as a double (R's integers stop at 2^31 - 1).
whole_number <- function(value, what, low, high) {
    if (!is.numeric(value) || length(value) != 1 || is.na(value) || value != floor(value) ||
        value < low || value > high) {
        stop(sprintf("%s must be a whole number from %s to %s, not %s", what,
                     format(low, scientific = FALSE), format(high, scientific = FALSE),
                     paste(deparse(value), collapse = " ")), call. = FALSE)
    }
    as.double(value)
}

varnel_test <- function(x, y, test = "E", R = 999, seed = 0, threads = 1,
                        relabelling = c("permutation", "coin"),
                        p_value = c("plus-one", "fraction"), neighbours = 3) {
    data_name <- paste(deparse1(substitute(x)), "and", deparse1(substitute(y)))
    relabelling <- match.arg(relabelling)
    p_value <- match.arg(p_value)
    if (!is.character(test) || length(test) != 1 || is.na(test)) {
        stop("test must be one name, such as \"E\"; varnel_tests() lists them", call. = FALSE)
    }
    first <- sample_points(x, "x")
    second <- sample_points(y, "y")
    if (first$dimension != second$dimension) {
        stop(sprintf("x has %d columns and y %d: the samples must have the same dimension",
                     first$dimension, second$dimension), call. = FALSE)
    }
    largest <- 4294967295
    result <- tryCatch(
        .varnel_two_sample_test(test, first$coordinates, second$coordinates, first$dimension,
                                whole_number(R, "R", 1, largest),
                                whole_number(seed, "seed", 0, largest),
                                whole_number(threads, "threads", 1, 1024),
                                relabelling, p_value,
                                whole_number(neighbours, "neighbours", 1, 1000)),
        error = function(e) stop(conditionMessage(e), call. = FALSE))

    count <- format(result$relabellings, scientific = FALSE, big.mark = ",")
    method <- sprintf("%s test of equal distributions (%s)", result$test,
                      if (result$exact) sprintf("exact: all %s partitions", count)
                      else if (relabelling == "coin") sprintf("%s coin relabellings", count)
                      else sprintf("%s permutations", count))
    structure(list(statistic = stats::setNames(result$statistic, result$test),
                   parameter = c(relabellings = result$relabellings),
                   p.value = result$p_value,
                   method = method,
                   data.name = data_name,
                   alternative = if (result$tail == "upper") "greater" else "less",
                   extreme_count = result$extreme_count,
                   exact = result$exact),
              class = "htest")
}

varnel_tests <- function() {
    .varnel_registry()
}

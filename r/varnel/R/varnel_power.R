# One data frame of the studies' frames, rows one after another under a first column `study`.
# The studies may sweep different parameters: a column a study lacks is NA in its rows, and the
# columns come in the order they first appear.
stack_studies <- function(names, frames) {
    columns <- unique(unlist(lapply(frames, names)))
    filled <- Map(function(name, frame) {
        for (column in setdiff(columns, names(frame))) frame[[column]] <- NA
        cbind(data.frame(study = rep(name, nrow(frame)), stringsAsFactors = FALSE), frame[columns])
    }, names, frames)
    result <- do.call(rbind, unname(filled))
    rownames(result) <- NULL
    result
}

varnel_power <- function(design, trials = NULL, seed = NULL, threads = NULL) {
    if (is.character(design)) {
        if (length(design) != 1 || is.na(design)) {
            stop("design must be one path to a TOML file, or a list of its keys", call. = FALSE)
        }
        design <- path.expand(design)
    } else if (!is.list(design)) {
        stop(sprintf("design must be a path to a TOML file or a list of its keys, not %s", class(design)[1]),
             call. = FALSE)
    }
    largest <- 4294967295
    trials <- if (is.null(trials)) NA_real_ else whole_number(trials, "trials", 1, largest)
    seed <- if (is.null(seed)) NA_real_ else whole_number(seed, "seed", 0, largest)
    threads <- if (is.null(threads)) 1 else whole_number(threads, "threads", 1, 1024)
    studies <- tryCatch(.varnel_power(design, trials, seed, threads),
                        error = function(e) stop(conditionMessage(e), call. = FALSE))
    frames <- lapply(studies$csv, function(text) {
        utils::read.csv(text = text, stringsAsFactors = FALSE, check.names = FALSE, na.strings = character())
    })
    if (length(frames) == 1) frames[[1]] else stack_studies(studies$name, frames)
}

# Loaded with --eval beside each guide example (the example itself is the
# game's app/main.rb). It lets the example run for 30 global ticks, and on
# until each of its "# =>" lines (the ids in $docs_expected_ids, set by the
# test) has run once, at most 600 ticks: a result that waits for the render
# thread (a saved screenshot) is then seen on a loaded machine too. It quits,
# and at shutdown writes what the test checks into
# docs_results.txt in the base directory:
#   global_ticks <n>          global ticks seen
#   game_ticks <n>            highest Kernel.tick_count seen
#   quit_by <harness|game>    who asked to quit
#   value <id> <inspect>      one line per evaluation of a "# =>" line
# The test rewrites each "expr  # => expected" line of the example into
# (expr).tap { ... } which records into $docs_values.
$docs_values ||= {}
$docs_run_for = 30
$docs_run_limit = 600
$docs_expected_ids ||= []

module DocsHarness
  def tick_nox_engine_after
    super
    @docs_game_ticks = Kernel.tick_count if Kernel.tick_count > (@docs_game_ticks || -1)
    if load_status == :ready && Kernel.global_tick_count >= $docs_run_for && !quit_requested? &&
       ($docs_expected_ids.all? { |id| $docs_values.key?(id) } ||
        Kernel.global_tick_count >= $docs_run_limit)
      @docs_quit_by = "harness"
      request_quit
    end
  end

  def quit!
    super
  ensure
    lines = ["global_ticks #{Kernel.global_tick_count}",
             "game_ticks #{@docs_game_ticks || -1}",
             "quit_by #{@docs_quit_by || "game"}"]
    $docs_values.keys.sort.each do |id|
      $docs_values[id].each { |text| lines << "value #{id} #{text}" }
    end
    @ffi_file.write_root("docs_results.txt", lines.join("\n") + "\n")
  end
end

NOX::Runtime.prepend(DocsHarness)

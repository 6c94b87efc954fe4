# KernelDocs: documentation texts of the Kernel extensions (tick counters and
# the puts family).
module KernelDocs
  def self.docs_tick_count
    "* DOCS: ~Kernel.tick_count~\n" \
    "The game's tick number: -1 before the game's first ~tick~ and right after a\n" \
    "reset, then 0, 1, 2... advanced once per ~tick~ call (60 per second).\n" \
    "~args.state.tick_count~ and ~args.tick_count~ mirror it."
  end

  def self.docs_global_tick_count
    "* DOCS: ~Kernel.global_tick_count~\n" \
    "Counts every simulation step once the game has loaded, including the steps\n" \
    "in which the game is paused and ~tick~ is not called. A reset does not change it."
  end

  def self.docs_puts
    "* DOCS: ~puts~, ~puts6~, ~puts60~, ~puts600~\n" \
    "~puts~ logs each argument at info level and appends the text to\n" \
    "=logs/puts.txt=. ~puts6~, ~puts60~ and ~puts600~ print only on ticks that are\n" \
    "divisible by 6, 60 or 600, which keeps per-tick diagnostics readable."
  end
end

DocsOrganizer.register(KernelDocs)

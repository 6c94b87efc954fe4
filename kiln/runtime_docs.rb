# RuntimeDocs: documentation texts of the runtime object ($nox, args.nox).
module RuntimeDocs
  def self.docs_reset
    "* DOCS: ~$nox.reset(seed: 100)~\n" \
    "Clears ~args.state~ and all outputs, calls your ~reset~ method if you defined one,\n" \
    "and seeds the random number generator. Inside ~tick~ prefer ~$nox.reset_next_tick~."
  end

  def self.docs_slowmo
    "* DOCS: ~$nox.slowmo!(factor)~\n" \
    "Runs the game on one step out of every factor + 1 while it is called every tick."
  end

  def self.docs_schedule_callback
    "* DOCS: ~$nox.schedule_callback(tick_count) { ... }~\n" \
    "Runs the block right after ~Kernel.tick_count~ reaches ~tick_count~."
  end

  def self.docs_require
    "* DOCS: ~require \"app/file.rb\"~\n" \
    "Queues the file; its code runs when the engine next loads its reload queue,\n" \
    "not inside the call."
  end
end

DocsOrganizer.register(RuntimeDocs)

# A game for the development server tests: it answers requests under
# /game/ itself, hides /game/ignore from everyone (so nobody answers it),
# and leaves every other request to the development routes. It notes the
# tick an ignored request arrived on and the tick it saw it answered, so the
# tests count the engine's rejection deadline in ticks.
def tick(args)
  args.state.ticks ||= 0
  args.state.ticks += 1
  if $ignored && !$ignored.pending? && !$ignored_answered_at
    $ignored_answered_at = Kernel.tick_count
  end
  args.inputs.http_requests.each do |request|
    if request.uri == "/game/ignore" && !$ignored
      $ignored = request
      $ignored_arrived_at = Kernel.tick_count
    end
    if request.uri == "/game/hello"
      request.respond 200, "hello from tick #{args.state.tick_count}", { "Content-Type" => "text/plain" }
    end
  end
  args.inputs.http_requests.reject! { |request| request.uri == "/game/ignore" }
  args.outputs.labels << { x: 20, y: 700, text: "ticks #{args.state.ticks}" }
end

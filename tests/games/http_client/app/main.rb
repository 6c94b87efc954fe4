# Runs the HTTP requests listed in plan.json (written by the end-to-end test)
# through the runtime's services, polls each request Hash once per tick as a
# game would, and writes what it saw into results/:
#   <id>.started  "hash" or "nil" (what the service answered)
#   <id>.txt      the final Hash values, the body chunk sizes, every
#                 distinct [response_read, response_total] seen while polling,
#                 and the ticks at which the code, the headers and the
#                 completion were first seen
#   <id>.body     the response data; <id>.headers one "name: value" per line
# With "cancel_after_data", the game sets request[:cancel] on the first tick
# that shows data. plan["timing_ticks"] lists ticks whose wall-clock time
# goes to results/timing.txt. The game quits once every started request is
# complete and plan["min_ticks"] ticks have run, or at plan["max_ticks"].

# Count the body chunks each request receives (test instrumentation).
class NOX::Runtime::HTTPCallbacks
  unless method_defined?(:__counted_response_data)
    alias_method :__counted_response_data, :http_response_data
    def http_response_data(chunk)
      (@state[:chunk_sizes] ||= []) << chunk.size if @state
      __counted_response_data(chunk)
    end
  end
end

def start_request(planned)
  url = planned["url"]
  headers = planned["headers"]
  case planned["method"]
  when "get" then $nox.http_get(url, headers)
  when "head" then $nox.http_head(url, headers)
  when "post" then $nox.http_post(url, planned["fields"], headers)
  when "post_body" then $nox.http_post_body(url, planned["body"], headers)
  when "put" then $nox.http_put(url, planned["file"], headers)
  end
end

def write_result(run)
  id = run[:planned]["id"]
  r = run[:request]
  lines = [:complete, :http_response_code, :request_written, :request_total,
           :response_read, :response_total].map { |key| "#{key}=#{r[key]}" }
  lines << "chunks=#{(r[:chunk_sizes] || []).join(",")}"
  lines << "progress=#{run[:seen].map { |read, total| "#{read}/#{total}" }.join(" ")}"
  lines << "cancelled_at=#{run[:cancelled_at]}" if run[:cancelled_at]
  lines << "code_at=#{run[:code_at]}" << "headers_at=#{run[:headers_at]}" << "complete_at=#{run[:complete_at]}"
  $nox.write_file("results/#{id}.txt", lines.join("\n") + "\n")
  $nox.write_file("results/#{id}.body", r[:response_data])
  headers = r[:response_headers].map { |name, value| "#{name}: #{value}\n" }.join
  $nox.write_file("results/#{id}.headers", headers)
end

def tick(args)
  tick_count = args.state.tick_count
  if tick_count == 0
    $plan = $nox.parse_json_file("plan.json")
    $runs = $plan["requests"].map do |planned|
      request = start_request(planned)
      $nox.write_file("results/#{planned["id"]}.started", request.nil? ? "nil" : "hash")
      { planned: planned, request: request, seen: [], finished: request.nil? }
    end
  end

  $runs.each do |run|
    next if run[:finished]
    request = run[:request]
    run[:code_at] ||= tick_count if request[:http_response_code] != 0
    run[:headers_at] ||= tick_count unless request[:response_headers].empty?
    progress = [request[:response_read], request[:response_total]]
    run[:seen] << progress unless run[:seen].last == progress
    if run[:planned]["cancel_after_data"] && !request[:cancel] && request[:response_data].size > 0
      request[:cancel] = true
      run[:cancelled_at] = request[:response_data].size
    end
    if request[:complete]
      run[:complete_at] = tick_count
      write_result(run)
      run[:finished] = true
    end
  end

  if ($plan["timing_ticks"] || []).include?(tick_count)
    $nox.append_file("results/timing.txt", "#{tick_count} #{Time.now.to_f}\n")
  end

  all_finished = $runs.all? { |run| run[:finished] }
  if (all_finished && tick_count >= ($plan["min_ticks"] || 0)) || tick_count >= ($plan["max_ticks"] || 1800)
    $nox.write_file("results/done.txt", "#{tick_count}\n")
    $nox.request_quit
  end
end

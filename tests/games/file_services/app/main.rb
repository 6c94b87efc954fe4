# A game for the layout tests: on its second tick it uses every file service
# a game has (writes, appends, reads, listing, deletion, the directories and
# the folder URL), writes what it saw to report.txt in its own folder (the
# per-user folder when shipped) and quits. The test runs it from several
# layouts and compares the report with what each layout must give.
def attempt
  yield
rescue Exception => e
  "#{e.class}: #{e.message}"
end

def tick(args)
  return unless args.state.tick_count == 1
  nox = args.nox
  report = []
  nox.write_file("saves/slot one.txt", "first")
  nox.append_file("saves/slot one.txt", "+second")
  nox.write_file("saves/doomed.txt", "x")
  nox.write_file("saves/empty/placeholder.txt", "")
  report << "read=#{nox.read_file('saves/slot one.txt')}"
  report << "list=#{nox.list_files('saves').sort.join(',')}"
  report << "delete=#{attempt { nox.delete_file('saves/doomed.txt') }.inspect}"
  report << "delete_folder=#{attempt { nox.delete_file('saves/empty/placeholder.txt'); nox.delete_file('saves/empty') }.inspect}"
  report << "after_delete=#{nox.list_files('saves').sort.join(',')}"
  report << "stat_deleted=#{nox.stat_file('saves/doomed.txt').inspect}"
  report << "delete_again=#{attempt { nox.delete_file('saves/doomed.txt') }}"
  report << "delete_if_exist=#{nox.delete_file_if_exist?('saves/doomed.txt')}"
  report << "shipped=#{(nox.read_file('data/shipped.txt') || '').strip}"
  report << "list_shipped=#{nox.list_files('data').sort.join(',')}"
  report << "game_dir=#{nox.get_game_dir}"
  report << "base_dir=#{nox.get_base_dir}"
  report << "game_dir_url=#{nox.get_game_dir_url('saves')}"
  nox.write_file_root("root note.txt", "beside the engine")
  nox.write_file("report.txt", report.join("\n") + "\n")
  nox.request_quit
end

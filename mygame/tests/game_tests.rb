# Tests of the game's own logic, run by the engine:
#
#   marrowlark mygame --test tests/game_tests.rb
#
# Every method named test_* gets `args` and `assert`; the run logs one line
# per test and exits with status 0 when all passed (1 otherwise), so it can
# run in CI. These tests use their own save file, never the player's.
TEST_SAVE_FILE = "saves/test_night_lark.txt"

def test_save_data_round_trip(args, assert)
  SaveData.save(args, { best: 120, runs: 4 }, TEST_SAVE_FILE)
  assert.equal! SaveData.load(args, TEST_SAVE_FILE), { best: 120, runs: 4 }
end

def test_save_data_skips_unknown_keys_and_bad_lines(args, assert)
  args.nox.write_file_root(TEST_SAVE_FILE, "runs = 9\ncolour=blue\nnonsense\nbest=30\n")
  assert.equal! SaveData.load(args, TEST_SAVE_FILE), { best: 30, runs: 9 }
end

def test_missing_save_data_starts_from_zero(args, assert)
  assert.equal! SaveData.load(args, "saves/no_such_file.txt"), { best: 0, runs: 0 }
end

def test_lark_position_is_kept_between_limits(args, assert)
  [[-5, 0], [0, 0], [50, 50], [100, 100], [130, 100]].each do |value, expected|
    assert.equal! Lark.limit(value, 0, 100), expected
  end
end

def test_lark_hitbox_lies_inside_the_sprite(args, assert)
  Lark.setup(args)
  lark = args.state.lark
  box = Lark.hitbox(lark)
  assert.true! box[:x] > lark[:x] && box[:x] + box[:w] < lark[:x] + lark[:w]
  assert.true! box[:y] > lark[:y] && box[:y] + box[:h] < lark[:y] + lark[:h]
end

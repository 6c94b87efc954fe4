def test_add_is_wrong(args, assert)
  assert.equal! add(2, 2), 5
end

def test_this_one_passes(args, assert)
  assert.true! true
end

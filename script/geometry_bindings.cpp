// The rectangle queries of NOX::Geometry, run per object per tick:
// intersect_rect?, the first / every intersecting rectangle of a list, the
// search of a quad tree the script layer built, and find_collisions, which
// builds its own quad tree for one call so each rectangle is tested only
// against rectangles in overlapping quadrants. Every function is both a
// module function and an instance method. Simulation thread.
#include <cmath>

#include <SDL.h>
#include <mruby.h>
#include <mruby/array.h>
#include <mruby/error.h>
#include <mruby/class.h>
#include <mruby/hash.h>
#include <mruby/string.h>
#include <mruby/variable.h>

#include "script/primitive_readers.h"
#include "script/symbol_cache.h"
#include "script/shared_natives.h"
#include "script/method_table.h"

namespace {

constexpr double kDefaultTolerance = 0.1;
// find_collisions stops descending here: a rectangle of size zero on a
// quadrant boundary fits ever smaller quadrants forever.
constexpr int kCollisionTreeMaxDepth = 16;
// Script-side quad trees deeper than this are not searched further (only a
// cyclic tree gets there).
constexpr int kScriptTreeMaxDepth = 256;

// A rectangle with its anchors applied.
struct Rect {
  double x, y, w, h;
};

bool numeric_value(mrb_value value, double* out) {
  if (mrb_integer_p(value)) {
    *out = static_cast<double>(mrb_integer(value));
    return true;
  }
  if (mrb_float_p(value)) {
    *out = static_cast<double>(mrb_float(value));
    return true;
  }
  return false;
}

double number_or(mrb_value value, double fallback) {
  double number;
  return numeric_value(value, &number) ? number : fallback;
}

double tolerance_of(mrb_value value) { return number_or(value, kDefaultTolerance); }

bool rect_from_values(mrb_value x, mrb_value y, mrb_value w, mrb_value h, mrb_value anchor_x,
                      mrb_value anchor_y, Rect* out) {
  Rect r;
  if (!numeric_value(x, &r.x) || !numeric_value(y, &r.y) || !numeric_value(w, &r.w) ||
      !numeric_value(h, &r.h)) {
    return false;
  }
  r.x -= number_or(anchor_x, 0.0) * r.w;
  r.y -= number_or(anchor_y, 0.0) * r.h;
  *out = r;
  return true;
}

// Reads a rectangle: a Hash (or an entity's Hash) by its keys, anything else
// through its methods. False when x, y, w or h is missing or not a number.
// A method that raises propagates.
bool read_rect(mrb_state* mrb, mrb_value object, Rect* out) {
  const ScriptSymbols& s = script_symbols(mrb);
  if (!mrb_hash_p(object)) {
    RClass* open_entity = script_open_entity_class(mrb);
    if (open_entity != nullptr && mrb_obj_is_kind_of(mrb, object, open_entity)) {
      mrb_value hash = mrb_iv_get(mrb, object, s.hash_ivar);
      if (mrb_hash_p(hash)) object = hash;
    }
  }
  if (mrb_hash_p(object)) {
    PrimitiveFields f;
    read_hash_fields(mrb, object, &f);
    return rect_from_values(f[kFieldX], f[kFieldY], f[kFieldW], f[kFieldH], f[kFieldAnchorX],
                            f[kFieldAnchorY], out);
  }
  const PrimitiveField kSides[] = {kFieldX, kFieldY, kFieldW, kFieldH};
  mrb_value sides[4];
  for (int i = 0; i < 4; i++) {
    mrb_sym name = s.fields[kSides[i]];
    if (!mrb_respond_to(mrb, object, name)) return false;
    sides[i] = mrb_funcall_argv(mrb, object, name, 0, nullptr);
  }
  mrb_value anchors[2] = {mrb_nil_value(), mrb_nil_value()};
  const PrimitiveField kAnchors[] = {kFieldAnchorX, kFieldAnchorY};
  for (int i = 0; i < 2; i++) {
    mrb_sym name = s.fields[kAnchors[i]];
    if (mrb_respond_to(mrb, object, name)) {
      anchors[i] = mrb_funcall_argv(mrb, object, name, 0, nullptr);
    }
  }
  return rect_from_values(sides[0], sides[1], sides[2], sides[3], anchors[0], anchors[1], out);
}

[[noreturn]] void raise_invalid_rects(mrb_state* mrb, mrb_value rect_one, mrb_value rect_two) {
  mrb_value message = mrb_str_new_lit(
      mrb,
      "* ERROR: ~Geometry::intersect_rect~\nI was given arguments that look invalid.\n"
      "** rect_one:\n");
  mrb_str_cat_str(mrb, message, mrb_inspect(mrb, rect_one));
  mrb_str_cat_lit(mrb, message, "\n** rect_two:\n");
  mrb_str_cat_str(mrb, message, mrb_inspect(mrb, rect_two));
  mrb_str_cat_lit(mrb, message,
                  "\n** NOTE:\n~intersect_rect?~ must be given two objects that ~respond_to?~ "
                  "~:x~, ~:y~, ~:w~, and ~:h~ all of which must return ~Numeric~ values.");
  mrb_exc_raise(mrb, mrb_exc_new_str(mrb, E_ARGUMENT_ERROR, message));
}

// Both rectangles read, or ArgumentError naming both.
void read_rect_pair(mrb_state* mrb, mrb_value one, mrb_value two, Rect* out_one, Rect* out_two) {
  bool first = read_rect(mrb, one, out_one);
  bool second = read_rect(mrb, two, out_two);
  if (!first || !second) raise_invalid_rects(mrb, one, two);
}

// The overlap must reach 2 * tolerance on both axes.
bool rects_intersect(const Rect& one, const Rect& two, double t) {
  return two.x + t <= one.x + one.w - t && one.x + t <= two.x + two.w - t &&
         two.y + t <= one.y + one.h - t && one.y + t <= two.y + two.h - t;
}

bool intersect_values(mrb_state* mrb, mrb_value one, mrb_value two, double tolerance) {
  Rect a, b;
  read_rect_pair(mrb, one, two, &a, &b);
  return rects_intersect(a, b, tolerance);
}

// nil for nil; the Array itself; anything else through to_a.
mrb_value list_of(mrb_state* mrb, mrb_value rects) {
  if (mrb_nil_p(rects) || mrb_array_p(rects)) return rects;
  return mrb_ensure_array_type(
      mrb, mrb_funcall_argv(mrb, rects, script_symbols(mrb).to_a, 0, nullptr));
}

// --- intersect_rect?, find_intersect_rect, find_all_intersect_rect -------------

mrb_value geometry_intersect_rect_p(mrb_state* mrb, mrb_value) {
  mrb_value one, two, tolerance = mrb_nil_value();
  mrb_get_args(mrb, "oo|o", &one, &two, &tolerance);
  return mrb_bool_value(intersect_values(mrb, one, two, tolerance_of(tolerance)));
}

mrb_value geometry_instance_intersect_rect_p(mrb_state* mrb, mrb_value self) {
  mrb_value other, tolerance = mrb_nil_value();
  mrb_get_args(mrb, "o|o", &other, &tolerance);
  return mrb_bool_value(intersect_values(mrb, self, other, tolerance_of(tolerance)));
}

// Calls `found` for every element of rects that intersects rect, in order,
// until it answers false.
template <typename Found>
void each_intersecting(mrb_state* mrb, mrb_value rect, mrb_value rects, double tolerance,
                       Found found) {
  mrb_value list = list_of(mrb, rects);
  if (mrb_nil_p(rect) || mrb_nil_p(list)) return;
  Rect target;
  bool target_read = false;
  int arena = mrb_gc_arena_save(mrb);
  for (mrb_int i = 0; i < RARRAY_LEN(list); i++) {
    mrb_value element = RARRAY_PTR(list)[i];
    Rect candidate;
    if (!target_read) {
      read_rect_pair(mrb, rect, element, &target, &candidate);
      target_read = true;
    } else if (!read_rect(mrb, element, &candidate)) {
      raise_invalid_rects(mrb, rect, element);
    }
    mrb_gc_arena_restore(mrb, arena);
    if (rects_intersect(target, candidate, tolerance) && !found(element)) return;
  }
}

mrb_value geometry_find_intersect_rect(mrb_state* mrb, mrb_value) {
  mrb_value rect, rects, tolerance = mrb_nil_value();
  mrb_get_args(mrb, "oo|o", &rect, &rects, &tolerance);
  mrb_value hit = mrb_nil_value();
  each_intersecting(mrb, rect, rects, tolerance_of(tolerance), [&](mrb_value element) {
    hit = element;
    return false;
  });
  return hit;
}

mrb_value geometry_find_all_intersect_rect(mrb_state* mrb, mrb_value) {
  mrb_value rect, rects, tolerance = mrb_nil_value();
  mrb_get_args(mrb, "oo|o", &rect, &rects, &tolerance);
  mrb_value hits = mrb_ary_new(mrb);
  each_intersecting(mrb, rect, rects, tolerance_of(tolerance), [&](mrb_value element) {
    mrb_ary_push(mrb, hits, element);
    return true;
  });
  return hits;
}

// --- find_intersect_rect_quad_tree -------------------------------------------------

mrb_value search_script_tree(mrb_state* mrb, mrb_value rect_object, const Rect& rect,
                             mrb_value node, double tolerance, int depth) {
  const ScriptSymbols& s = script_symbols(mrb);
  int arena = mrb_gc_arena_save(mrb);
  while (mrb_hash_p(node) && depth <= kScriptTreeMaxDepth) {
    mrb_value box_object = mrb_hash_get(mrb, node, mrb_symbol_value(s.bounding_box));
    Rect box;
    if (!read_rect(mrb, box_object, &box)) raise_invalid_rects(mrb, box_object, rect_object);
    if (!rects_intersect(box, rect, tolerance)) return mrb_nil_value();
    mrb_value rects = mrb_hash_get(mrb, node, mrb_symbol_value(s.rects));
    if (mrb_array_p(rects)) {
      for (mrb_int i = 0; i < RARRAY_LEN(rects); i++) {
        mrb_value element = RARRAY_PTR(rects)[i];
        Rect candidate;
        if (!read_rect(mrb, element, &candidate)) raise_invalid_rects(mrb, rect_object, element);
        if (rects_intersect(rect, candidate, tolerance)) return element;
      }
    }
    const mrb_sym kFirstThree[] = {s.top_left, s.top_right, s.bottom_left};
    for (mrb_sym child : kFirstThree) {
      mrb_value hit = search_script_tree(mrb, rect_object, rect,
                                         mrb_hash_get(mrb, node, mrb_symbol_value(child)),
                                         tolerance, depth + 1);
      if (!mrb_nil_p(hit)) return hit;
    }
    node = mrb_hash_get(mrb, node, mrb_symbol_value(s.bottom_right));
    depth++;
    // The node just left stays reachable from its parent; the arena need not
    // hold it.
    mrb_gc_arena_restore(mrb, arena);
    mrb_gc_protect(mrb, node);
  }
  return mrb_nil_value();
}

mrb_value geometry_find_intersect_rect_quad_tree(mrb_state* mrb, mrb_value) {
  mrb_value rect_object, tree, tolerance = mrb_nil_value();
  mrb_get_args(mrb, "oo|o", &rect_object, &tree, &tolerance);
  if (mrb_nil_p(rect_object) || mrb_nil_p(tree)) return mrb_nil_value();
  Rect rect;
  if (!read_rect(mrb, rect_object, &rect)) {
    const mrb_sym bounding_box = script_symbols(mrb).bounding_box;
    mrb_value box = mrb_hash_p(tree) ? mrb_hash_get(mrb, tree, mrb_symbol_value(bounding_box)) : tree;
    raise_invalid_rects(mrb, box, rect_object);
  }
  return search_script_tree(mrb, rect_object, rect, tree, tolerance_of(tolerance), 0);
}

// --- find_collisions ---------------------------------------------------------------

struct CollisionRect {
  double x, y, w, h;
  int32_t next;    // next rectangle in the same node's list, -1 at the end
  int32_t answer;  // index of the rectangle it overlaps, -1 for none
};

struct QuadNode {
  double x, y, w, h;
  int32_t children[4];  // first (x, y), second (x + w/2, y), third (x, y + h/2),
                        // fourth (x + w/2, y + h/2); -1 until created
  int32_t head, tail;   // the node's own rectangles, in insertion order
};

// The per-call tree: nodes in one growing block, freed before returning.
struct QuadTree {
  QuadNode* nodes;
  int32_t count;
  int32_t capacity;
};

int32_t add_node(QuadTree* tree, double x, double y, double w, double h) {
  if (tree->count == tree->capacity) {
    int32_t capacity = tree->capacity == 0 ? 64 : tree->capacity * 2;
    if (capacity < tree->capacity) return -1;
    void* grown = SDL_realloc(tree->nodes, sizeof(QuadNode) * static_cast<size_t>(capacity));
    if (grown == nullptr) return -1;
    tree->nodes = static_cast<QuadNode*>(grown);
    tree->capacity = capacity;
  }
  QuadNode& node = tree->nodes[tree->count];
  node = QuadNode{x, y, w, h, {-1, -1, -1, -1}, -1, -1};
  return tree->count++;
}

bool ensure_children(QuadTree* tree, int32_t index) {
  if (tree->nodes[index].children[0] >= 0) return true;
  QuadNode parent = tree->nodes[index];
  double half_w = parent.w / 2;
  double half_h = parent.h / 2;
  const double origins[4][2] = {{parent.x, parent.y},
                                {parent.x + half_w, parent.y},
                                {parent.x, parent.y + half_h},
                                {parent.x + half_w, parent.y + half_h}};
  int32_t children[4];
  for (int i = 0; i < 4; i++) {
    children[i] = add_node(tree, origins[i][0], origins[i][1], half_w, half_h);
    if (children[i] < 0) return false;
  }
  for (int i = 0; i < 4; i++) tree->nodes[index].children[i] = children[i];
  return true;
}

bool node_contains(const QuadNode& node, const CollisionRect& r) {
  return r.x >= node.x && r.x + r.w <= node.x + node.w && r.y >= node.y &&
         r.y + r.h <= node.y + node.h;
}

bool insert_rect(QuadTree* tree, CollisionRect* rects, int32_t index) {
  const CollisionRect& r = rects[index];
  int32_t node = 0;
  for (int depth = 0;; depth++) {
    int32_t next = -1;
    if (depth < kCollisionTreeMaxDepth) {
      if (!ensure_children(tree, node)) return false;
      for (int32_t child : tree->nodes[node].children) {
        if (node_contains(tree->nodes[child], r)) {
          next = child;
          break;
        }
      }
    }
    if (next < 0) break;
    node = next;
  }
  QuadNode& target = tree->nodes[node];
  if (target.tail < 0) {
    target.head = index;
  } else {
    rects[target.tail].next = index;
  }
  target.tail = index;
  return true;
}

// Touching edges count as overlapping here.
bool rects_touch(const CollisionRect& a, const CollisionRect& b) {
  return a.x <= b.x + b.w && b.x <= a.x + a.w && a.y <= b.y + b.h && b.y <= a.y + a.h;
}

int32_t search_collision(mrb_state* mrb, const QuadTree& tree, const CollisionRect* rects,
                         const mrb_value* objects, int32_t index, int32_t node) {
  const CollisionRect& r = rects[index];
  while (node >= 0) {
    const QuadNode& n = tree.nodes[node];
    if (r.x > n.x + n.w || r.x + r.w < n.x || r.y > n.y + n.h || r.y + r.h < n.y) return -1;
    for (int32_t other = n.head; other >= 0; other = rects[other].next) {
      if (!mrb_obj_eq(mrb, objects[other], objects[index]) && rects_touch(r, rects[other])) {
        return other;
      }
    }
    for (int i = 0; i < 3; i++) {
      int32_t hit = search_collision(mrb, tree, rects, objects, index, n.children[i]);
      if (hit >= 0) return hit;
    }
    node = n.children[3];
  }
  return -1;
}

double read_number_method(mrb_state* mrb, mrb_value object, PrimitiveField field) {
  return number_or(
      mrb_funcall_argv(mrb, object, script_symbols(mrb).fields[field], 0, nullptr), 0.0);
}

mrb_value geometry_find_collisions(mrb_state* mrb, mrb_value) {
  mrb_value rects_argument;
  mrb_get_args(mrb, "o", &rects_argument);
  mrb_value result = mrb_hash_new(mrb);
  mrb_value list = list_of(mrb, rects_argument);
  if (mrb_nil_p(list) || RARRAY_LEN(list) == 0) return result;
  // A private copy keeps every object alive and in place while the methods
  // that read them run.
  mrb_value objects = mrb_ary_new_from_values(mrb, RARRAY_LEN(list), RARRAY_PTR(list));
  mrb_int count = RARRAY_LEN(objects);
  if (count > INT32_MAX / 2) mrb_raise(mrb, E_ARGUMENT_ERROR, "find_collisions: too many rectangles");
  // Scratch memory owned by the interpreter, so a method that raises while
  // the rectangles are read leaks nothing.
  mrb_value scratch = mrb_str_new(mrb, nullptr, sizeof(CollisionRect) * static_cast<size_t>(count));
  CollisionRect* rects = reinterpret_cast<CollisionRect*>(RSTRING_PTR(scratch));
  int arena = mrb_gc_arena_save(mrb);
  for (mrb_int i = 0; i < count; i++) {
    mrb_value object = RARRAY_PTR(objects)[i];
    CollisionRect& r = rects[i];
    r.x = read_number_method(mrb, object, kFieldX);
    r.y = read_number_method(mrb, object, kFieldY);
    r.w = read_number_method(mrb, object, kFieldW);
    r.h = read_number_method(mrb, object, kFieldH);
    r.next = -1;
    r.answer = -1;
    mrb_gc_arena_restore(mrb, arena);
  }

  // From here to the tree's release nothing calls into scripts or raises.
  double min_x = rects[0].x, min_y = rects[0].y;
  double max_right = rects[0].x + rects[0].w, max_top = rects[0].y + rects[0].h;
  for (mrb_int i = 1; i < count; i++) {
    min_x = SDL_min(min_x, rects[i].x);
    min_y = SDL_min(min_y, rects[i].y);
    max_right = SDL_max(max_right, rects[i].x + rects[i].w);
    max_top = SDL_max(max_top, rects[i].y + rects[i].h);
  }
  QuadTree tree{nullptr, 0, 0};
  bool ok = add_node(&tree, min_x, min_y, std::fabs(min_x) + std::fabs(max_right),
                     std::fabs(min_y) + std::fabs(max_top)) == 0;
  for (mrb_int i = 0; ok && i < count; i++) ok = insert_rect(&tree, rects, static_cast<int32_t>(i));
  if (ok) {
    const mrb_value* object_values = RARRAY_PTR(objects);
    for (mrb_int i = 0; i < count; i++) {
      rects[i].answer =
          search_collision(mrb, tree, rects, object_values, static_cast<int32_t>(i), 0);
    }
  }
  SDL_free(tree.nodes);
  if (!ok) mrb_raise(mrb, E_RUNTIME_ERROR, "find_collisions: out of memory");

  for (mrb_int i = 0; i < count; i++) {
    if (rects[i].answer < 0) continue;
    mrb_hash_set(mrb, result, RARRAY_PTR(objects)[i], RARRAY_PTR(objects)[rects[i].answer]);
    mrb_gc_arena_restore(mrb, arena);
  }
  return result;
}

}  // namespace

void define_geometry_bindings(mrb_state* mrb) {
  intern_script_symbols(mrb);
  // intersect_rect? on an instance takes the receiver as its first
  // rectangle, so its two forms have their own functions.
  static const MethodEntry kClassMethods[] = {
      {"intersect_rect?", geometry_intersect_rect_p, MRB_ARGS_ARG(2, 1)},
  };
  static const MethodEntry kInstanceMethods[] = {
      {"intersect_rect?", geometry_instance_intersect_rect_p, MRB_ARGS_ARG(1, 1)},
  };
  static const MethodEntry kClassAndInstanceMethods[] = {
      {"find_intersect_rect", geometry_find_intersect_rect, MRB_ARGS_ARG(2, 1)},
      {"find_all_intersect_rect", geometry_find_all_intersect_rect, MRB_ARGS_ARG(2, 1)},
      {"find_intersect_rect_quad_tree", geometry_find_intersect_rect_quad_tree, MRB_ARGS_ARG(2, 1)},
      {"find_collisions", geometry_find_collisions, MRB_ARGS_REQ(1)},
  };
  int arena = mrb_gc_arena_save(mrb);
  RClass* nox = mrb_define_module(mrb, "NOX");
  RClass* geometry = mrb_define_module_under(mrb, nox, "Geometry");
  define_methods(mrb, geometry, kClassMethods, MethodKind::kClass);
  define_methods(mrb, geometry, kInstanceMethods);
  define_methods(mrb, geometry, kClassAndInstanceMethods, MethodKind::kClassAndInstance);
  mrb_gc_arena_restore(mrb, arena);
}

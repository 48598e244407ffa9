ALTER TABLE question_pool ADD COLUMN question_type TEXT NOT NULL DEFAULT 'brand';

-- A question that names neither the brand, an alias nor a competitor asks about the category.
-- "Names" is a case-sensitive substring test; empty names are skipped (an empty text is in every
-- text), and a list that is not valid JSON counts as empty.
UPDATE question_pool SET question_type = 'category'
WHERE EXISTS (
    SELECT 1 FROM projects p
    WHERE p.id = question_pool.project_id
      AND p.brand_name <> ''
      AND instr(question_pool.question, p.brand_name) = 0
      AND NOT EXISTS (
          SELECT 1 FROM json_each(CASE WHEN json_valid(p.aliases) THEN p.aliases ELSE '[]' END) a
          WHERE a.value <> '' AND instr(question_pool.question, a.value) > 0)
      AND NOT EXISTS (
          SELECT 1 FROM json_each(CASE WHEN json_valid(p.competitors) THEN p.competitors ELSE '[]' END) c
          WHERE c.value <> '' AND instr(question_pool.question, c.value) > 0)
);

-- A question that names a competitor is a competitor question, whatever else it names.
UPDATE question_pool SET question_type = 'competitor'
WHERE EXISTS (
    SELECT 1 FROM projects p,
         json_each(CASE WHEN json_valid(p.competitors) THEN p.competitors ELSE '[]' END) c
    WHERE p.id = question_pool.project_id
      AND c.value <> ''
      AND instr(question_pool.question, c.value) > 0
);

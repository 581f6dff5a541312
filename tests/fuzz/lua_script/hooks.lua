function DoSalesProcessFunction(item, rec, n)
  if item.Caption == "x" then rec.title = "y" end
end
